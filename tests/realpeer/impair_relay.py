#!/usr/bin/env python3
# A relay between two TAP devices that impairs one direction the way
# "netem loss 5% delay 20ms reorder 25% 50%" does on a kernel's egress:
# frames from the first device's kernel side towards the second are lost
# with 5% probability, and the rest are delayed by 20 ms, except for about
# a quarter (correlated 50% with the previous choice) sent at once, which
# thereby overtake the delayed ones. The other direction passes untouched.
#
#   impair_relay.py KERNEL_TAP STACK_TAP SECONDS
#
# Runs for at most SECONDS. Used by real-peer tests where the kernel has
# no netem; the devices must exist inside the test's own namespace.
import fcntl, heapq, os, random, select, struct, sys, time

TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000


def open_tap(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd


def main():
    kernel_fd = open_tap(sys.argv[1])
    stack_fd = open_tap(sys.argv[2])
    end = time.monotonic() + float(sys.argv[3])
    rng = random.Random(4242)
    queue = []  # (release time, order, frame)
    order = 0
    last_reorder = 0.0
    while time.monotonic() < end:
        now = time.monotonic()
        timeout = 0.2 if not queue else max(0.0, queue[0][0] - now)
        readable, _, _ = select.select([kernel_fd, stack_fd], [], [], timeout)
        for fd in readable:
            frame = os.read(fd, 65536)
            if fd == stack_fd:
                os.write(kernel_fd, frame)
                continue
            if rng.random() < 0.05:
                continue
            # 25% with 50% correlation, as netem mixes its random values.
            draw = 0.5 * last_reorder + 0.5 * rng.random()
            last_reorder = draw
            delay = 0.0 if draw < 0.25 else 0.020
            heapq.heappush(queue, (time.monotonic() + delay, order, frame))
            order += 1
        now = time.monotonic()
        while queue and queue[0][0] <= now:
            os.write(stack_fd, heapq.heappop(queue)[2])


main()
