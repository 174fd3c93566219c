// mailvac's reader over a live connection: arbitrary bytes arrive from the
// POP3 server in segments, and pop_read_line takes them out as reply lines
// or message lines, handing them to a line sink as the program does.
// Checked:
//   - a message line's text is exactly what came, up to its CR LF, and the
//     echo of everything taken is the received stream with each CR LF
//     written as one newline: nothing is lost, added or reordered;
//   - the kept start of a line is terminated within its buffer;
//   - the reader never stalls while lines are waiting (the fuzzer's time
//     limit catches a loop).
//
// Input: byte 0 chooses the kind of text (bit 0: message lines) and the
// segment size (the other bits); the rest is the server's byte stream.
#include <string>

#include "../../programs/mailvac/mailvac.h"
#include "fuzz_connection.h"

namespace {

// Collects the echo as the program's output would receive it.
class CollectSink final : public LineSink {
public:
    std::string text;
    void piece(const uint8_t* data, size_t length) override {
        text.append(reinterpret_cast<const char*>(data), length);
    }
    void line_end() override { text += '\n'; }
};

FuzzConnection& connection() {
    static FuzzConnection* c = new FuzzConnection(1100, POP3_PORT, 0x30000000);
    return *c;
}

// The received stream as the echo of message lines writes it.
std::string as_echoed(const std::string& stream) {
    std::string out;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else {
            out += stream[i];
        }
    }
    return out;
}

// Takes every line that is there; the last call waits out the (short)
// socket delay and ends the round.
void read_lines(FuzzConnection& c, PopText kind, CollectSink& echo) {
    static PopLine line;
    for (int calls = 0; calls < 4096; ++calls) {
        int status = 0;
        bool got = pop_read_line(&c.connection, &status, &line, &echo, kind);
        if (std::memchr(line.text, '\0', sizeof line.text) == nullptr)
            fuzz_invariant_broken("the kept text is terminated within its buffer");
        if (!got) return;
    }
    fuzz_invariant_broken("the lines that are there run out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    FuzzConnection& c = connection();
    // Small segments make many driver calls, each of them recorded.
    if (++c.runs % 100 == 0) c.restart_driver();
    fake_driver_clear_sent();
    if (!c.establish()) return 0;
    sock_delay = 1;
    pop_reader_reset();
    CollectSink echo;

    PopText kind = (data[0] & 1) ? PopText::message : PopText::reply;
    size_t segment = 1 + (data[0] >> 1) * 8u;
    std::string accepted;
    // Segments go in while the window takes them; the lines are read when
    // it is full and at the end (each reading ends with one short wait).
    bool read_since_taken = false;
    for (size_t at = 1; at < size;) {
        size_t count = size - at < segment ? size - at : segment;
        uint32_t before = c.connection.rcv_nxt;
        c.send(tcp_segment(PEER_IP, STACK_IP, c.peer_port, c.local_port, before,
                           c.connection.snd_una, TCP_FLAG_ACK | TCP_FLAG_PSH,
                           Bytes(data + at, data + at + count)));
        size_t taken = c.connection.rcv_nxt - before;
        if (taken > count) fuzz_invariant_broken("no more is taken than was sent");
        accepted.append(reinterpret_cast<const char*>(data + at), taken);
        at += taken;
        c.check();
        if (taken > 0) {
            read_since_taken = false;
            continue;
        }
        if (read_since_taken) break;  // the connection is gone, or takes nothing
        read_lines(c, kind, echo);
        read_since_taken = true;
    }
    read_lines(c, kind, echo);
    c.check();

    if (kind == PopText::message) {
        std::string expected = as_echoed(accepted);
        if (expected.compare(0, echo.text.size(), echo.text) != 0)
            fuzz_invariant_broken("the echo is the stream, each CR LF as a newline");
    }
    return 0;
}
