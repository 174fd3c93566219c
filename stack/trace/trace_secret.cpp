// Secrets (passwords) that the trace never writes in the clear. They are
// kept in fixed storage; when more are registered than it holds, the dump
// is given up altogether rather than show one unmasked.
#include <cstring>

#include "trace/trace_internal.h"

namespace {

struct SecretTable {
    char secrets[TRACE_SECRET_CAPACITY][TRACE_SECRET_MAX + 1] = {};
    int lengths[TRACE_SECRET_CAPACITY] = {};
    int count = 0;
    bool lost = false;
};
SecretTable secret_table;

char (&secrets)[TRACE_SECRET_CAPACITY][TRACE_SECRET_MAX + 1] = secret_table.secrets;
int (&secret_lengths)[TRACE_SECRET_CAPACITY] = secret_table.lengths;
int& secret_count = secret_table.count;
bool& secrets_lost = secret_table.lost;

}  // namespace

// A secret that does not fit (the table is full, or it is longer than 255
// characters) gives up the dump for the rest of the run.
void trace_add_secret(const char* secret) {
    if (secret == nullptr || secret[0] == '\0') return;
    size_t length = std::strlen(secret);
    if (secret_count == TRACE_SECRET_CAPACITY || length > static_cast<size_t>(TRACE_SECRET_MAX)) {
        secrets_lost = true;
        return;
    }
    std::memcpy(secrets[secret_count], secret, length);
    secrets[secret_count][length] = '\0';
    secret_lengths[secret_count] = static_cast<int>(length);
    ++secret_count;
}

bool trace_mark_secrets(const uint8_t* bytes, int length, uint8_t* mask, bool open_end) {
    std::memset(mask, 0, static_cast<size_t>(length));
    if (secrets_lost) return false;
    for (int s = 0; s < secret_count; ++s) {
        int secret_length = secret_lengths[s];
        for (int start = 0; start + secret_length <= length; ++start) {
            if (std::memcmp(bytes + start, secrets[s], static_cast<size_t>(secret_length)) == 0)
                std::memset(mask + start, 1, static_cast<size_t>(secret_length));
        }
        if (!open_end) continue;
        // The longest end that the secret begins with, short of the whole.
        int longest = secret_length - 1 < length ? secret_length - 1 : length;
        for (int part = longest; part > 0; --part) {
            if (std::memcmp(bytes + length - part, secrets[s], static_cast<size_t>(part)) == 0) {
                std::memset(mask + length - part, 1, static_cast<size_t>(part));
                break;
            }
        }
    }
    return true;
}

// Back to the values the program is loaded with (for tests).
void trace_secret_reset() {
    secret_table = SecretTable{};
}
