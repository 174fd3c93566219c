// Finding and reading the configuration file: name = value lines with
// comments and quotes, each complete pair handed to config_apply.
#include <cstring>

#include "config/config_internal.h"
#include "config/config.h"

ConfigFileState config_file_state;

namespace {

const char CONFIG_FILE_NAME[] = "ZEPNET.CFG";

// A fixed-size text that refuses (rather than cuts) what does not fit.
struct PathText {
    char text[CONFIG_TEXT_SIZE] = "";
    size_t length = 0;
    bool fits = true;

    void append(const char* part, size_t count) {
        if (!fits || count > sizeof text - 1 - length) {
            fits = false;
            return;
        }
        std::memcpy(text + length, part, count);
        length += count;
        text[length] = '\0';
    }
    void append(const char* part) { append(part, std::strlen(part)); }
};

// The default file: in the directory named by the environment (ZEPNET.CFG,
// or ZEPNET_CFG for shells that cannot set a dotted name), else in the
// directory of the running program. The directory value is joined with "/"
// as given; a trailing "/" in it is kept.
PathText default_path() {
    PathText path;
    const char* directory = host_getenv("ZEPNET.CFG");
    if (directory == nullptr) directory = host_getenv("ZEPNET_CFG");
    if (directory != nullptr) {
        path.append(directory);
        path.append("/");
        path.append(CONFIG_FILE_NAME);
        return path;
    }
    // Everything up to and including the last "/" of the program's path; an
    // unknown path, or one without "/", gives the current directory.
    char program[4096];
    if (host_program_path(program, sizeof program)) {
        const char* last_slash = std::strrchr(program, '/');
        if (last_slash != nullptr) path.append(program, static_cast<size_t>(last_slash - program + 1));
    }
    path.append(CONFIG_FILE_NAME);
    return path;
}

// Opens the chosen path, else ZEPNET.CFG in the current directory; -1 with
// the not-found message when neither opens. A path that did not fit its
// buffer counts as one that cannot be opened.
int open_config(const char* file_name) {
    PathText path;
    if (file_name != nullptr) {
        path.append(file_name);
    } else {
        path = default_path();
    }
    int handle = path.fits ? host_file_open_read(path.text) : -1;
    if (handle < 0) handle = host_file_open_read(CONFIG_FILE_NAME);
    if (handle < 0) {
        console_text(CONFIG_FILE_NAME);
        console_text(" not found\n\r");
    }
    return handle;
}

enum class LexState { name, value, comment };

// The line being collected: name and value, each cut at 79 characters.
struct ConfigLine {
    char name[CONFIG_TEXT_SIZE];
    char value[CONFIG_TEXT_SIZE];
    int name_length;
    int value_length;
    LexState state;
    bool quoted;

    void clear() {
        name[0] = value[0] = '\0';
        name_length = value_length = 0;
        state = LexState::name;
        quoted = false;
    }

    void store(char c) {
        if (c == '\0') return;
        if (state == LexState::name && name_length < CONFIG_TEXT_SIZE - 1) {
            name[name_length++] = c;
            name[name_length] = '\0';
        } else if (state == LexState::value && value_length < CONFIG_TEXT_SIZE - 1) {
            value[value_length++] = c;
            value[value_length] = '\0';
        }
    }

    // A line end: applies the pair when both halves are non-empty.
    void finish() {
        if (name_length > 0 && value_length > 0) config_apply(name, value);
        clear();
    }

    void take(char c) {
        switch (c) {
        case ' ':
        case '\t':
            if (quoted) store(c);
            break;
        case '\n':
        case '\r':
            finish();
            break;
        case '"':
            quoted = !quoted;
            break;
        case '#':
        case ';':
            if (quoted) {
                store(c);
            } else {
                state = LexState::comment;
            }
            break;
        case '=':
            if (quoted) {
                store(c);
            } else if (state == LexState::name) {
                state = LexState::value;
            }
            break;
        default:
            store(c);
            break;
        }
    }
};

}  // namespace

// Reads one configuration file (the default one when file_name is null) one
// byte per read, applying its lines in order. A last line without a line
// end is not applied. 0 after reading to the end, -1 when no file opened.
int config_read(const char* file_name) {
    int handle = open_config(file_name);
    if (handle < 0) return -1;

    if (config_read_depth == 0) config_files_read = 0;
    ++config_files_read;
    ++config_read_depth;
    ConfigLine line;
    line.clear();
    uint8_t byte = 0;
    while (host_file_read_byte(handle, &byte) == 1) line.take(static_cast<char>(byte));
    host_file_close(handle);
    --config_read_depth;
    return 0;
}

// Back to the values the program is loaded with (for tests).
void config_file_reset() {
    config_file_state = ConfigFileState{};
}
