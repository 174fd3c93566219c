// A POP3 server on the fake driver for the mailvac dialogue tests: a small
// TCP peer that answers ARP, accepts the connection, sends within the
// window the stack advertises, and answers each command line from a
// mailbox held in memory.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

struct PopPeer {
    // Messages as they stand on the wire between "+OK" and the dot line:
    // CR LF line ends, dot-stuffed where needed.
    std::vector<std::string> messages;
    std::string password = "secret";
    bool close_after_greeting = false;
    // The RETR of this message (1, 2 ...) sends only its first half, then
    // the connection is closed; 0: none.
    unsigned cut_message = 0;
    // The capability lines of the CAPA reply (CR LF after each); empty: the
    // server does not know CAPA and answers -ERR.
    std::string capabilities;
    // The most data bytes in one segment this peer sends.
    size_t segment_size = 1000;
    // Sends the next segment only once the last one is acknowledged, so
    // that each one arrives on its own.
    bool one_in_flight = false;
    // STLS is answered +OK (followed by stls_extra, as if a third party had
    // put it into the stream); otherwise -ERR.
    bool stls = false;
    std::string stls_extra;


    std::vector<std::string> commands;   // every command line received
    std::vector<int> command_segments;   // for each command, the count of data segments before it
    unsigned early_deletes = 0;          // DELEs that came before the stack had the whole message
    std::set<unsigned> deleted;
    bool quit_seen = false;

    PopPeer() = default;
    PopPeer(const PopPeer&) = delete;
    PopPeer& operator=(const PopPeer&) = delete;
    ~PopPeer();

    void install();

private:
    uint16_t stack_port = 0;
    uint32_t next_seq = 900000;   // the next byte this peer sends
    uint32_t stack_acked = 0;     // the stack's acknowledgement so far
    uint16_t stack_window = 0;
    uint32_t expected = 0;        // the stack's next sequence number
    std::string outgoing;         // bytes not yet sent, starting at next_seq
    std::string incoming;         // received bytes not yet a whole line
    bool closing = false;         // send FIN once outgoing is empty
    bool fin_sent = false;
    uint16_t ident_count = 0;
    int data_segments = 0;
    std::map<unsigned, uint32_t> message_end;   // the sequence number after each sent message

    void take(const std::vector<uint8_t>& frame);
    void answer(const std::string& line);
    void send(uint8_t flags, const std::string& data = {});
    void pump(bool must_acknowledge);
};
