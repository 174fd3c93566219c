// The command-line options of the programs, read before the stack starts
// so that --help and --version need neither a network device nor a
// configuration file.
//
// Options come first: reading stops at the first word that does not start
// with '-' (or after "--"), and every later word is taken as it is. So an
// existing command line such as "daytime host -30" (minutes) or
// "mailvac user@host -secret" (a password) means what it always meant.
// Each program's own options are asked for by name; --help, --version, an
// unknown option and a missing value are handled here.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zepnet_version.h"

// The status for a command line that cannot be understood.
constexpr int OPTION_USAGE_STATUS = 2;

class OptionReader {
public:
    // help is the whole text --help prints.
    OptionReader(int argc, char** argv, const char* program, const char* help)
        : argc_(argc), argv_(argv), program_(program), help_(help) {}

    // The next option word, or false once the positional words begin.
    // --help and --version are answered here and end the program.
    bool next() {
        if (index_ >= argc_) return false;
        const char* word = argv_[index_];
        if (word[0] != '-') return false;
        ++index_;
        if (strcmp(word, "--") == 0) return false;
        word_ = word;
        const char* equals = strncmp(word, "--", 2) == 0 ? strchr(word, '=') : nullptr;
        name_length_ = equals != nullptr ? static_cast<size_t>(equals - word) : strlen(word);
        attached_ = equals != nullptr ? equals + 1 : nullptr;
        value_taken_ = false;
        if (is(nullptr, "--help")) {
            fputs(help_, stdout);
            exit(0);
        }
        if (is(nullptr, "--version")) {
            printf("%s (ZepNet) %s\n", program_, ZEPNET_VERSION);
            exit(0);
        }
        return true;
    }

    // Whether the current word is this option (short form, long form;
    // either may be null). A flag given a value ("--keep=x") is refused
    // by done().
    bool is(const char* short_name, const char* long_name) const {
        return matches(short_name) || matches(long_name);
    }

    // The option's value: "--name=VALUE" or the next word.
    const char* value() {
        value_taken_ = true;
        if (attached_ != nullptr) return attached_;
        if (index_ >= argc_) {
            fprintf(stderr, "%s: option '%.*s' needs a value (try '%s --help')\n", program_,
                    static_cast<int>(name_length_), word_, program_);
            exit(OPTION_USAGE_STATUS);
        }
        return argv_[index_++];
    }

    // Checks the option just handled: a value given to a flag is an error.
    void done() const {
        if (attached_ != nullptr && !value_taken_) {
            fprintf(stderr, "%s: option '%.*s' takes no value (try '%s --help')\n", program_,
                    static_cast<int>(name_length_), word_, program_);
            exit(OPTION_USAGE_STATUS);
        }
    }

    // The current word is no option of this program.
    [[noreturn]] void unknown() const {
        fprintf(stderr, "%s: unknown option '%s' (try '%s --help')\n", program_, word_, program_);
        exit(OPTION_USAGE_STATUS);
    }

    // Any other mistake in the command line, in one line.
    [[noreturn]] void refuse(const char* reason) const {
        fprintf(stderr, "%s: %s (try '%s --help')\n", program_, reason, program_);
        exit(OPTION_USAGE_STATUS);
    }

    // The index of the first positional word.
    int rest() const {
        return index_;
    }

private:
    bool matches(const char* name) const {
        return name != nullptr && strlen(name) == name_length_ && strncmp(word_, name, name_length_) == 0;
    }

    int argc_;
    char** argv_;
    const char* program_;
    const char* help_;
    int index_ = 1;
    const char* word_ = "";
    size_t name_length_ = 0;
    const char* attached_ = nullptr;
    bool value_taken_ = false;
};
