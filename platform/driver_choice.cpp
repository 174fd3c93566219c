// Parsing ZEPNET_PKTDRV (see driver_choice.h for the forms).
#include "driver_choice.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Each row pairs the text before the colon with its kind, so both the parser (text to kind) and
// driver_kind_name (kind to text) read this one table.
struct KindName {
    const char* prefix;
    DriverKind kind;
};

constexpr KindName KIND_NAMES[] = {
    {"tap", DriverKind::tap},
    {"tun", DriverKind::tun},
    {"packet", DriverKind::packet},
};

// The value 0 to 15 of a hexadecimal digit in either case, or -1; it checks station pairs and also
// the first character of a number.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six pairs of hexadecimal digits separated by colons, and nothing else.
bool parse_station(const char* text, size_t length, uint8_t station[6]) {
    // Six pairs plus five colons make exactly 17 characters. Checking the length first keeps every
    // index below, up to text[16], inside the field, which runs on to later fields and has no zero
    // byte of its own.
    if (length != 17) return false;
    for (int i = 0; i < 6; ++i) {
        int high = hex_digit(text[i * 3]);
        int low = hex_digit(text[i * 3 + 1]);
        if (high < 0 || low < 0) return false;
        // The last pair has no separator after it; the fixed length already ensures nothing
        // follows it.
        if (i < 5 && text[i * 3 + 2] != ':') return false;
        station[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// A decimal or 0x-prefixed hexadecimal number, and nothing else.
bool parse_number(const char* text, size_t length, unsigned* value) {
    // The field ends at a comma, not a zero byte, so it is copied into a terminated buffer for
    // strtoul; at most 15 characters fit.
    char digits[16];
    if (length == 0 || length >= sizeof digits) return false;
    memcpy(digits, text, length);
    digits[length] = '\0';
    // "0x" counts as a prefix only when something follows it, so a bare "0x" is read as decimal
    // and fails at the 'x'.
    int base = (length > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    const char* start = base == 16 ? digits + 2 : digits;
    // strtoul would skip blanks and accept a sign, so the first character must be a digit. In base
    // 10 a leading 'a' to 'f' passes here, but strtoul stops on it and the end check refuses it.
    if (hex_digit(*start) < 0) return false;  // no sign, no blank
    char* end = nullptr;
    unsigned long number = strtoul(start, &end, base);
    // The 0xFFFF limit also catches overflow, since strtoul then returns ULONG_MAX; "int=0x60"
    // gives 96.
    if (*end != '\0' || number > 0xFFFF) return false;
    *value = static_cast<unsigned>(number);
    return true;
}

// An interface name as the kernel accepts it: 1 to 15 characters, none of
// them a slash, a colon, a comma or white space, and not "." or "..".
bool valid_interface_name(const char* text, size_t length) {
    // DRIVER_NAME_SIZE counts the zero byte, so 15 characters is the longest name.
    if (length == 0 || length >= DRIVER_NAME_SIZE) return false;
    if ((length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.'))
        return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes up to ' ' take in the control characters and the space, and bytes from 0x7F take
        // in DEL and every non-ASCII byte. A comma never gets this far, because the name ends at
        // the first one.
        if (c <= ' ' || c == '/' || c == ':' || c >= 0x7F) return false;
    }
    return true;
}

// Writes the message, with one %s filled from detail, and returns false so that callers can return
// its result directly; a message without %s ignores detail.
bool fail(char* reason, size_t reason_size, const char* format, const char* detail = "") {
    snprintf(reason, reason_size, format, detail);
    return false;
}

// A whole-field match: "offloads" or "off" does not count as "offload".
bool field_is(const char* field, size_t length, const char* word) {
    return length == strlen(word) && memcmp(field, word, length) == 0;
}

// One "key=value" (or "create", "offload", "nooffload") field after the
// device name.
bool parse_field(const char* field, size_t length, DriverChoice* choice, bool* seen_mac,
                 bool* seen_vector, bool* seen_offload, char* reason, size_t reason_size) {
    char shown[64];
    // A terminated copy of the field for messages, cut to 63 characters.
    snprintf(shown, sizeof shown, "%.*s", static_cast<int>(length), field);
    // Both words share one seen flag, so "offload,nooffload" is an error rather than a case where
    // the last word wins.
    if (field_is(field, length, "offload") || field_is(field, length, "nooffload")) {
        if (*seen_offload) return fail(reason, reason_size, "offload or nooffload is given twice");
        *seen_offload = true;
        if (choice->kind != DriverKind::tap)
            return fail(reason, reason_size, "\"%s\" is for tap devices only", shown);
        // The first letter tells the words apart: 'o' for offload, 'n' for nooffload.
        choice->offload = field[0] == 'o';
        return true;
    }
    if (length == 6 && memcmp(field, "create", 6) == 0) {
        // The kind is already known from the prefix, so a field may be refused for the wrong kind
        // wherever it stands.
        if (choice->create) return fail(reason, reason_size, "create is given twice");
        if (choice->kind == DriverKind::packet)
            return fail(reason, reason_size, "a packet interface cannot be created, drop \"%s\"",
                        shown);
        choice->create = true;
        return true;
    }
    if (length >= 4 && memcmp(field, "mac=", 4) == 0) {
        if (*seen_mac) return fail(reason, reason_size, "mac= is given twice");
        *seen_mac = true;
        if (choice->kind == DriverKind::tun)
            return fail(reason, reason_size, "a tun device has no hardware address, drop \"%s\"",
                        shown);
        if (!parse_station(field + 4, length - 4, choice->station))
            return fail(reason, reason_size,
                        "\"%s\" is not an address of the form mac=xx:xx:xx:xx:xx:xx", shown);
        // The low bit of the first byte marks a group address, so 01:00:5e:00:00:01 is refused and
        // 02:00:00:00:00:01 is accepted.
        if (choice->station[0] & 0x01)
            return fail(reason, reason_size, "\"%s\" is a multicast address, not a station address",
                        shown);
        choice->has_station = true;
        return true;
    }
    if (length >= 4 && memcmp(field, "int=", 4) == 0) {
        if (*seen_vector) return fail(reason, reason_size, "int= is given twice");
        *seen_vector = true;
        unsigned vector = 0;
        if (!parse_number(field + 4, length - 4, &vector))
            return fail(reason, reason_size, "\"%s\" is not a number such as int=0x60", shown);
        // Both ends count: int=0x60 and int=0x80 pass, and int=0x81 fails.
        if (vector < DRIVER_LOWEST_VECTOR || vector > DRIVER_HIGHEST_VECTOR)
            return fail(reason, reason_size, "\"%s\" lies outside 0x60 to 0x80", shown);
        choice->vector = vector;
        return true;
    }
    return fail(reason, reason_size,
                "unknown field \"%s\" (known: mac=, int=, create, offload, nooffload)", shown);
}

}  // namespace

const char* driver_kind_name(DriverKind kind) {
    for (const KindName& entry : KIND_NAMES)
        if (entry.kind == kind) return entry.prefix;
    // "?" for a kind with no row in KIND_NAMES.
    return "?";
}

bool driver_choice_parse(const char* text, DriverChoice* choice, char* reason, size_t reason_size) {
    *choice = DriverChoice{};
    // A successful parse leaves reason empty.
    if (reason_size > 0) reason[0] = '\0';
    if (text == nullptr || text[0] == '\0') return fail(reason, reason_size, "it is empty");

    const char* colon = strchr(text, ':');
    const char* comma = strchr(text, ',');
    // The kind must end at a colon that comes before any comma. In "tap,mac=02:..." the first
    // colon lies inside a field, so the text is refused.
    if (colon == nullptr || (comma != nullptr && comma < colon))
        return fail(reason, reason_size, "it does not start with tap:, tun: or packet:");
    size_t kind_length = static_cast<size_t>(colon - text);
    bool known_kind = false;
    for (const KindName& entry : KIND_NAMES) {
        // Comparing the length as well as the bytes keeps "ta" and "tapx" from matching "tap".
        if (strlen(entry.prefix) == kind_length && memcmp(entry.prefix, text, kind_length) == 0) {
            choice->kind = entry.kind;
            known_kind = true;
        }
    }
    if (!known_kind) return fail(reason, reason_size, "it does not start with tap:, tun: or packet:");

    const char* name = colon + 1;
    // The name runs to the first comma or to the end. A second colon therefore falls into the name
    // and is refused there, as in "tap:a:b".
    size_t name_length = strcspn(name, ",");
    if (!valid_interface_name(name, name_length)) {
        char shown[64];
        snprintf(shown, sizeof shown, "%.*s", static_cast<int>(name_length), name);
        return fail(reason, reason_size,
                    "\"%s\" is not an interface name (1 to 15 characters, no '/', ':' or blanks)",
                    shown);
    }
    memcpy(choice->name, name, name_length);
    choice->name[name_length] = '\0';

    bool seen_mac = false;
    bool seen_vector = false;
    bool seen_offload = false;
    const char* rest = name + name_length;
    // Each pass takes one ",field" and the loop stops at the zero byte. A trailing comma or ",,"
    // gives an empty field, which is refused.
    while (*rest == ',') {
        const char* field = rest + 1;
        size_t field_length = strcspn(field, ",");
        if (field_length == 0) return fail(reason, reason_size, "it has an empty field");
        if (!parse_field(field, field_length, choice, &seen_mac, &seen_vector, &seen_offload,
                         reason, reason_size))
            return false;
        rest = field + field_length;
    }

    // This runs after every field, so a mac= anywhere in the text takes precedence; tun and packet
    // get no default station here.
    if (choice->kind == DriverKind::tap && !choice->has_station)
        driver_default_tap_station(choice->name, choice->station);
    return true;
}

void driver_default_tap_station(const char* name, uint8_t station[6]) {
    // The hash goes over the name's bytes in order, with FNV-1a's start value and multiplier.
    uint32_t hash = 2166136261u;  // FNV-1a, 32 bits
    for (const char* p = name; *p != '\0'; ++p) {
        hash ^= static_cast<uint8_t>(*p);
        hash *= 16777619u;
    }
    station[0] = 0x02;
    station[1] = 0x5A;
    station[2] = static_cast<uint8_t>(hash >> 24);
    station[3] = static_cast<uint8_t>(hash >> 16);
    station[4] = static_cast<uint8_t>(hash >> 8);
    station[5] = static_cast<uint8_t>(hash);
}
