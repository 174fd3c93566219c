// mailvac's TLS options: what they set, the mistakes they refuse, and the
// fingerprint text they take.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../programs/mailvac/mailvac_options.h"
#include "../../../programs/tls/tls_fingerprint.h"

namespace {

// These two strings hold the same fingerprint: PIN_COLONS as upper-case pairs joined by colons,
// PIN_PLAIN as one run of lower-case hex. tls_fingerprint_text gives back the PIN_COLONS form.
const char* const PIN_COLONS =
    "46:C9:7F:0A:41:59:6B:6C:5B:CF:44:A2:F7:9B:C5:B8:CD:61:64:C3:5A:9F:8C:73:41:FC:CF:3C:2F:7E:0F:7A";
const char* const PIN_PLAIN = "46c97f0a41596b6c5bcf44a2f79bc5b8cd6164c35a9f8c7341fccf3c2f7e0f7a";

// The command line as words, with a program name in front.
struct CommandLine {
    // "mailvac" goes in front as argv[0], as in a real command line. Pointers are taken only after
    // every insertion, so they point at the final strings, and they stay valid for as long as this
    // object lives.
    explicit CommandLine(std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), "mailvac");
        for (auto& word : words_) pointers_.push_back(word.data());
    }
    int argc() const {
        return static_cast<int>(pointers_.size());
    }
    char** argv() {
        return pointers_.data();
    }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

}  // namespace

// Port 0 and a null cafile mean the option was not given. --port is read both as its own word and
// after '=', and a fingerprint in either form ends up the same, shown by its text in the colon
// form.
TEST(MailvacTlsOptions, WhatTheySet) {
    struct Case {
        std::vector<std::string> words;
        bool tls, starttls;
        int port;
        const char* cafile;
        bool pinned;
    };
    const Case cases[] = {
        {{"u@h", "pw"}, false, false, 0, nullptr, false},
        {{"--tls", "u@h"}, true, false, 0, nullptr, false},
        {{"--starttls", "--cafile", "ca.pem", "u@h"}, false, true, 0, "ca.pem", false},
        {{"--port=1110", "u@h"}, false, false, 1110, nullptr, false},
        {{"--tls", "--port", "65535", "--fingerprint", PIN_COLONS, "u@h"}, true, false, 65535, nullptr, true},
        {{"--starttls", std::string("--fingerprint=") + PIN_PLAIN, "u@h"}, false, true, 0, nullptr, true},
    };
    for (const auto& c : cases) {
        CommandLine line(c.words);
        MailvacOptions options = mailvac_options(line.argc(), line.argv());
        // Failures name the row by its first word.
        std::string what = c.words[0];
        EXPECT_EQ(options.tls, c.tls) << what;
        EXPECT_EQ(options.starttls, c.starttls) << what;
        EXPECT_EQ(options.port, c.port) << what;
        EXPECT_STREQ(options.cafile, c.cafile) << what;
        EXPECT_EQ(options.pinned, c.pinned) << what;
        if (c.pinned) {
            EXPECT_EQ(tls_fingerprint_text(options.fingerprint), PIN_COLONS) << what;
        }
        // options.first indexes the first word that is not an option, "u@h" in every row, even
        // after --port and --fingerprint have taken the word that follows them.
        EXPECT_STREQ(line.argv()[options.first], "u@h") << what;
    }
}

// Each mistake makes mailvac_options exit with status 2, and EXPECT_EXIT runs it in a child
// process so the test program goes on. The pattern is anchored at the start of standard error but
// not at its end, so every row checks the message's beginning only: the "--port needs a port
// number" rows would also accept the longer range message.
TEST(MailvacTlsOptions, MistakesAreRefused) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    const Case cases[] = {
        {{"--tls", "--starttls", "u@h"}, "give --tls or --starttls, not both"},
        {{"--cafile", "ca.pem", "u@h"}, "--cafile needs --tls or --starttls"},
        {{"--fingerprint", PIN_COLONS, "u@h"}, "--fingerprint needs --tls or --starttls"},
        {{"--tls", "--cafile", "ca.pem", "--fingerprint", PIN_COLONS, "u@h"}, "give --cafile or --fingerprint, not both"},
        {{"--port", "0", "u@h"}, "--port needs a port number from 1 to 65535"},
        {{"--port", "65536", "u@h"}, "--port needs a port number from 1 to 65535"},
        {{"--port", "-1", "u@h"}, "--port needs a port number"},
        {{"--port", "995x", "u@h"}, "--port needs a port number"},
        {{"--tls", "--fingerprint", "46:C9", "u@h"}, "--fingerprint needs a SHA-256 fingerprint"},
        {{"--tls=yes", "u@h"}, "option '--tls' takes no value"},
        {{"--tls", "--port"}, "option '--port' needs a value"},
    };
    for (const auto& c : cases) {
        CommandLine line(c.words);
        EXPECT_EXIT(mailvac_options(line.argc(), line.argv()), ::testing::ExitedWithCode(2),
                    std::string("^mailvac: ") + c.message)
            << c.words[0] << " " << c.words[1];
    }
}

TEST(TlsFingerprint, TextsTakenAndRefused) {
    // The text is compared back as PIN_COLONS, so upper case, lower case, and colons or none all
    // parse to the same bytes.
    uint8_t pin[TLS_FINGERPRINT_SIZE];
    std::string lower_colons = PIN_COLONS;
    for (auto& c : lower_colons) c = static_cast<char>(tolower(c));
    for (const std::string& text : {std::string(PIN_COLONS), std::string(PIN_PLAIN), lower_colons}) {
        // The buffer is zeroed before each parse so a value left by the row before cannot pass the
        // check.
        memset(pin, 0, sizeof pin);
        EXPECT_TRUE(tls_fingerprint_parse(text.c_str(), pin)) << text;
        EXPECT_EQ(tls_fingerprint_text(pin), PIN_COLONS) << text;
    }
    // Refused: the empty text, 31 or 33 bytes, a colon at either end, colons missing between some
    // pairs or present only once, a letter that is not hex, a byte of one digit, and a blank
    // inside the text.
    const std::string refused[] = {
        "",
        std::string(PIN_PLAIN).substr(2),                     // 31 bytes
        std::string(PIN_PLAIN) + "00",                        // 33 bytes
        std::string(PIN_COLONS) + ":",                        // a colon at the end
        ":" + std::string(PIN_COLONS),                        // and at the start
        std::string(PIN_COLONS).replace(2, 1, ""),            // one colon missing
        std::string(PIN_PLAIN).replace(4, 0, ":"),            // one colon only
        std::string(PIN_PLAIN).replace(10, 1, "g"),           // not a digit
        std::string(PIN_COLONS).replace(0, 2, "4"),           // a byte of one digit
        std::string(PIN_PLAIN).replace(62, 2, " 7"),
    };
    for (const auto& text : refused) EXPECT_FALSE(tls_fingerprint_parse(text.c_str(), pin)) << "'" << text << "'";
}
