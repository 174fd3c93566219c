// The two stack-wide socket lists. Records belong to the program; the open
// routines push them at the head and the close routines unlink them.
#include "zepnet.h"

UdpSocket* udp_sockets = nullptr;
TcpSocket* tcp_sockets = nullptr;
