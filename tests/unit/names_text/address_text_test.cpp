// Address text: conversion both ways, the address-text test and line ends.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

struct TextCase {
    const char* text;
    IpAddr address;
};

TEST(TextToAddr, Table) {
    const TextCase cases[] = {
        {"10.0.0.1", 0x0A000001},
        {"192.168.1.7", 0xC0A80107},
        {"255.255.255.255", 0xFFFFFFFF},
        {"1.2.3", 0},                          // fewer than four parts
        {"", 0},
        {"1.2.3.4.5", 0x01020304},             // a fifth part is ignored
        {"300.1.1.1", 0x2C010101},             // low 8 bits of 300
        {"[10.0.0.1]", 0x0A000001},
        {"192.168.001.010", 0xC0A8010A},       // decimal, not octal
        {"1..2.3", 0x01000203},                // a part without digits is 0
        {" 1. 2. 3. 4", 0x01020304},           // white space before a part is skipped
        {"-1.0.0.1", 0xFF000001},              // a sign is read as atoi reads it
        {"99999999999.0.0.1", static_cast<IpAddr>((99999999999ULL & 0xFF) << 24) | 1},
        {"10.0.0.1\n", 0x0A000001},
    };
    for (const TextCase& c : cases) EXPECT_EQ(text_to_addr(c.text), c.address) << '"' << c.text << '"';
}

TEST(AddrToText, Table) {
    const TextCase cases[] = {
        {"192.168.1.7", 0xC0A80107},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"10.0.0.1", 0x0A000001},
    };
    for (const TextCase& c : cases) {
        char buffer[16];
        EXPECT_EQ(addr_to_text(buffer, c.address), buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(IsAddrText, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},      {"[192.168.1.7]", true}, {"", true},
        {"1..2", true},          {"1 2 3", true},         {"10.0.0.1\n", false},
        {"3com.example", false}, {"-1.0.0.1", false},     {"10.0.0.1\t", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_addr_text(text), expected) << '"' << text << '"';
    EXPECT_EQ(numeric_to_addr("[10.0.0.2]"), 0x0A000002u);
    EXPECT_EQ(numeric_to_addr("pc7.example"), 0u);
}

TEST(StripLineEnd, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"name\n", "name"},     {"name\r\n", "name"}, {"name\r", "name"},
        {"a\nb\rc", "a"},       {"a\rb\nc", "a"},     {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        std::string copy = text;
        EXPECT_STREQ(strip_line_end(copy.data()), expected) << '"' << text << '"';
    }
}

}  // namespace
