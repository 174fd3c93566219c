// A retrieved message as a file holds it: the POP3 dot-stuffing undone,
// the dot line left out and lines ending in a bare newline. The text of
// the mbox separator line and the quoting of "From " lines are here too,
// kept free of the stack and of files so they can be checked on their own.
#pragma once

#include <strings.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "delivery.h"

// Whether mboxrd quotes this line: any number of '>' and then "From ".
inline bool mboxrd_needs_quote(const std::string& line) {
    size_t at = line.find_first_not_of('>');
    return at != std::string::npos && line.compare(at, 5, "From ") == 0;
}

// The sender for the separator line from a Return-Path header's value:
// the address inside the angle brackets (or the first word), and
// MAILER-DAEMON for the null sender "<>" or nothing usable.
inline std::string mbox_sender(const std::string& value) {
    std::string address = value;
    size_t open = address.find('<');
    if (open != std::string::npos) {
        size_t close = address.find('>', open + 1);
        address = address.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    size_t start = address.find_first_not_of(" \t");
    if (start == std::string::npos) return "MAILER-DAEMON";
    size_t end = address.find_first_of(" \t\r", start);
    return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "From SENDER Www Mmm dd hh:mm:ss yyyy\n", the date in local time in the
// form asctime gives it.
inline std::string mbox_from_line(const std::string& sender, time_t when) {
    struct tm local {};
    char date[64] = "Thu Jan  1 00:00:00 1970\n";
    if (localtime_r(&when, &local) != nullptr) asctime_r(&local, date);
    return "From " + sender + " " + date;
}

// Collects a message from the lines the dialogue passes on.
class MessageText {
public:
    explicit MessageText(bool quote_from) : quote_from_(quote_from) {}

    void clear() {
        text_.clear();
        line_.clear();
        sender_ = "MAILER-DAEMON";
        in_header_ = true;
    }
    void piece(const uint8_t* data, size_t length) {
        line_.append(reinterpret_cast<const char*>(data), length);
    }
    void line_end() {
        // A line holding only a dot ends the message; any other line that
        // starts with a dot had one added in front by the server.
        if (line_ == ".") {
            line_.clear();
            return;
        }
        if (!line_.empty() && line_[0] == '.') line_.erase(0, 1);
        if (in_header_) {
            if (line_.empty()) in_header_ = false;
            else if (line_.size() >= 12 && strncasecmp(line_.c_str(), "Return-Path:", 12) == 0)
                sender_ = mbox_sender(line_.substr(12));
        }
        if (quote_from_ && mboxrd_needs_quote(line_)) text_ += '>';
        text_ += line_;
        text_ += '\n';
        line_.clear();
    }
    const std::string& text() const {
        return text_;
    }
    const std::string& sender() const {
        return sender_;
    }

private:
    bool quote_from_;
    std::string text_;
    std::string line_;
    std::string sender_ = "MAILER-DAEMON";
    bool in_header_ = true;
};

// A delivery into a file: the message is collected whole and only written
// once it has come to its end, so a cut-off one leaves nothing behind.
class FileDelivery : public Delivery {
public:
    explicit FileDelivery(bool quote_from) : message_(quote_from) {}

    void begin() override {
        message_.clear();
    }
    void piece(const uint8_t* data, size_t length) override {
        message_.piece(data, length);
    }
    void line_end() override {
        message_.line_end();
    }
    void abandon() override {
        message_.clear();
    }

protected:
    MessageText message_;
};
