#!/usr/bin/env python3
"""Instruments of other makers, simulated for tests, benchmarks and manual runs.

    python3 tools/instruments.py KIND [--link PATH] [--tcp PORT] [--every N]
                                      [--silent] [--overload] [--flood] [--endless]

KIND, each as its makers document it:

  scpi   A bench multimeter or scanner (SCPI, IEEE 488.2). Commands end with
         a line feed (a CR before it is ignored), short or long forms, any
         case. MEAS:TEMP? is answered after 80 to 300 ms (a measurement
         takes its integration time) with +2.35000000E+01 and a line feed;
         an overload reads +9.90000000E+37. *IDN? answers maker, model,
         serial and firmware, separated by commas. Commands are served one
         after the other: a request sent while the meter measures waits its
         turn. An unknown command gets no answer and puts error -113 in the
         queue that SYST:ERR? empties.
  krdg   A temperature controller (Lake Shore style) at 57600 baud, 7 data
         bits, odd parity, 1 stop bit. Commands end with CR LF; KRDG? A
         answers +023.50 and CR LF within a few tens of milliseconds. A line
         at another speed garbles every character on a real controller: on
         the pseudo-terminal the settings the program applied are read back
         and a request at another speed or with 2 stop bits goes
         unanswered. Linux's pty keeps the speed and the stop bits it is
         given, though it sends at no speed, but forces 8 data bits and no
         parity: 7O1 itself cannot be set on it (Qt reads the settings back
         and refuses), only on a real port.
  lines  A logger or an Arduino that prints T=23.5 and CR LF every 200 ms,
         asked nothing.

On a pseudo-terminal by default: its slave path is the first line on
standard output (--link PATH also points a symbolic link at it, replaced
atomically). --tcp PORT instead serves 127.0.0.1:PORT as a serial device
server in raw TCP mode (ser2net, a Moxa box): the bytes pass unchanged, one
client at a time (another one is accepted and closed at once); its address,
tcp://127.0.0.1:PORT, is the first line (PORT 0: the system picks one).

Commands on standard input, one a line, each acknowledged by "ok" once
applied (as tools/simulator does):
  every N      answer one request in N (scpi, krdg)      silent    never answer
  overload     scpi reads +9.90000000E+37                normal    back to normal
  flood        lines: 10,000 lines a second              endless   lines: bytes that never end a line
  drop [MS]    close the client; with MS, refuse new ones for MS ms (tcp)
  mute         accept clients and never answer
  unplug       close the line (pty: its master; tcp: the server)
  stats        print "requests N replies N wrong-line N bytes N": requests
               seen, replies or lines sent, krdg requests on a line at
               other settings, bytes written (then "ok")
  quit         (or end of input)
"""
import argparse
import errno
import fcntl
import heapq
import itertools
import os
import random
import select
import socket
import struct
import sys
import termios
import time
import tty

LINE_PERIOD = 0.2  # lines: one line every 200 ms
FLOOD_TICK = 0.01  # flood: 100 lines every 10 ms
ENDLESS_TICK = 0.01  # endless: 10,000 bytes every 10 ms, no end ever
LINE = b"T=23.5\r\n"
TIOCGEXCL = 0x80045440  # Linux: is the terminal in exclusive mode
SCPI_VALUE = b"+2.35000000E+01\n"
SCPI_OVERLOAD = b"+9.90000000E+37\n"
SCPI_IDN = b"Orvalle Simulation,Multimetre SCPI,SIM000001,1.0\n"
KRDG_VALUE = b"+023.50\r\n"
KRDG_IDN = b"LSCI,MODEL336,SIM0001,1.0\r\n"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Instrument:
    def __init__(self, args):
        self.kind = args.kind
        self.every = args.every
        self.silent = args.silent
        self.overload = args.overload
        self.mode = "flood" if args.flood else "endless" if args.endless else "normal"
        self.muted = False
        self.requests = 0
        self.replies = 0
        self.wrong_line = 0
        self.sent = 0  # bytes written to the program
        self.errors = []  # SCPI error queue
        self.pending = b""  # a request not yet ended
        self.busy_until = 0.0  # scpi: when the measurement under way ends
        self.generation = 0  # replies scheduled for a client gone are dropped
        self.timers = []
        self.seq = itertools.count()
        self.link = args.link
        self.master = self.slave = None
        self.listener = self.client = None
        self.tcp_port = args.tcp
        if args.tcp is None:
            self.open_pty()
        else:
            self.listen()
            say("tcp://127.0.0.1:%d" % self.tcp_port)
        self.lines_due = time.monotonic() + LINE_PERIOD
        if self.kind == "lines":
            self.at(self.lines_due, self.print_lines)

    # --- the line ---------------------------------------------------------

    def open_pty(self):
        self.master, self.slave = os.openpty()
        # Raw at once: a pty nobody has set raw echoes what the device
        # writes back to it as if the program had sent it.
        tty.setraw(self.slave)
        if self.kind == "krdg":
            # The controller's own speed, until the program sets its own.
            a = termios.tcgetattr(self.slave)
            a[4] = a[5] = termios.B57600
            termios.tcsetattr(self.slave, termios.TCSANOW, a)
        os.set_blocking(self.master, False)
        path = os.ttyname(self.slave)
        if self.link:
            tmp = self.link + ".new"
            if os.path.lexists(tmp):
                os.remove(tmp)
            os.symlink(path, tmp)
            os.replace(tmp, self.link)
        say(path)

    def remove_link(self):
        # A link left to a pts number the next terminal reuses would lead
        # there.
        if self.link and os.path.islink(self.link) and self.slave is not None:
            if os.readlink(self.link) == os.ttyname(self.slave):
                os.remove(self.link)

    def line_settings_right(self):
        """krdg: the program set 57600 baud and 1 stop bit."""
        if self.slave is None:
            return True
        a = termios.tcgetattr(self.slave)
        return a[4] == termios.B57600 and a[5] == termios.B57600 and not a[2] & termios.CSTOPB

    def listen(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.tcp_port or 0))
        self.tcp_port = self.listener.getsockname()[1]
        self.listener.listen(4)

    def stop_listening(self):
        if self.listener:
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()
        self.listener = None

    def close_client(self):
        if self.client:
            self.client.close()
        self.client = None
        self.pending = b""
        self.generation += 1
        self.busy_until = 0.0

    def device_fd(self):
        if self.master is not None:
            return self.master
        return self.client.fileno() if self.client else None

    def write(self, data):
        """Writes what the line takes now: how many bytes it took."""
        fd = self.device_fd()
        if fd is None:
            return 0
        try:
            written = self.client.send(data) if self.client else os.write(fd, data)
        except BlockingIOError:
            return 0  # a UART without flow control loses what does not fit
        except OSError:
            if self.client:
                self.close_client()
            return 0
        self.sent += written
        return written

    # --- timers -------------------------------------------------------------

    def at(self, due, fn):
        heapq.heappush(self.timers, (due, next(self.seq), fn))

    def run_timers(self):
        now = time.monotonic()
        while self.timers and self.timers[0][0] <= now:
            _, _, fn = heapq.heappop(self.timers)
            fn()

    def next_timeout(self):
        if not self.timers:
            return None
        return max(0.0, self.timers[0][0] - time.monotonic())

    # --- what the instrument does -------------------------------------------

    def nobody_listens(self):
        """A pty whose slave nobody but us holds: Qt's port sets exclusive mode."""
        if self.slave is None:
            return False
        return struct.unpack("i", fcntl.ioctl(self.slave, TIOCGEXCL, b"\0" * 4))[0] == 0

    def print_lines(self):
        # Due from the last tick, not from now: a late tick does not slow
        # the device's pace.
        self.lines_due = max(self.lines_due, time.monotonic() - 1.0)
        # A closed serial port keeps nothing of what the device printed; a
        # pty would keep it all for the next one to open it.
        if self.nobody_listens():
            termios.tcflush(self.slave, termios.TCIFLUSH)
        if self.mode == "flood":
            if not self.muted:
                self.replies += self.write(LINE * 100) // len(LINE)
            self.lines_due += FLOOD_TICK
        elif self.mode == "endless":
            if not self.muted:
                self.write(b"x" * 10000)
            self.lines_due += ENDLESS_TICK
        else:
            if not self.muted and not self.silent and self.write(LINE) == len(LINE):
                self.replies += 1
            self.lines_due += LINE_PERIOD
        self.at(self.lines_due, self.print_lines)

    def reply_later(self, delay, data):
        if self.muted:
            return
        generation = self.generation
        due = max(time.monotonic(), self.busy_until) + delay
        self.busy_until = due

        def send():
            if generation == self.generation and self.write(data) == len(data):
                self.replies += 1

        self.at(due, send)

    def received(self, data):
        if self.kind == "lines":
            return  # it listens to nobody
        self.pending += data
        end = b"\n" if self.kind == "scpi" else b"\r\n"
        while end in self.pending:
            command, self.pending = self.pending.split(end, 1)
            self.command(command.strip().upper())
        if len(self.pending) > 4096:  # an input buffer, not a memory leak
            self.pending = b""

    def command(self, command):
        if not command:
            return
        self.requests += 1
        answered = not self.silent and not self.muted and (self.requests - 1) % self.every == 0
        if self.kind == "scpi":
            if command in (b"MEAS:TEMP?", b"MEASURE:TEMPERATURE?", b"MEAS:TEMP:TC?", b"READ?"):
                if answered:
                    value = SCPI_OVERLOAD if self.overload else SCPI_VALUE
                    self.reply_later(random.uniform(0.08, 0.3), value)
            elif command == b"*IDN?":
                if answered:
                    self.reply_later(0.01, SCPI_IDN)
            elif command in (b"SYST:ERR?", b"SYSTEM:ERROR?"):
                error = self.errors.pop(0) if self.errors else b'+0,"No error"'
                self.reply_later(0.01, error + b"\n")
            else:
                self.errors.append(b'-113,"Undefined header"')
        elif self.kind == "krdg":
            if not self.line_settings_right():
                self.wrong_line += 1
                return
            if command in (b"KRDG? A", b"KRDG? 1", b"KRDG?A"):
                if answered:
                    self.reply_later(random.uniform(0.02, 0.06), KRDG_VALUE)
            elif command == b"*IDN?":
                if answered:
                    self.reply_later(0.01, KRDG_IDN)

    def stdin_command(self, words):
        name, rest = (words[0], words[1:]) if words else ("", [])
        if name == "every" and rest:
            self.every = max(1, int(rest[0]))
        elif name == "silent":
            self.silent = True
        elif name == "overload":
            self.overload = True
        elif name in ("flood", "endless"):
            self.mode = name
        elif name == "normal":
            self.every, self.silent, self.overload, self.muted, self.mode = 1, False, False, False, "normal"
        elif name == "mute":
            self.muted = True
        elif name == "drop":
            self.close_client()
            if rest and self.listener:
                self.stop_listening()
                self.at(time.monotonic() + int(rest[0]) / 1000.0, self.listen)
        elif name == "unplug":
            if self.master is not None:
                self.remove_link()
                os.close(self.master)
                os.close(self.slave)
                self.master = self.slave = None
            self.close_client()
            self.stop_listening()
        elif name == "stats":
            say("requests %d replies %d wrong-line %d bytes %d" % (self.requests, self.replies, self.wrong_line, self.sent))
        elif name == "quit":
            say("ok")
            return False
        elif name:
            print("instruments.py: unknown command %r" % name, file=sys.stderr)
        say("ok")
        return True

    # --- the loop -------------------------------------------------------------

    def serve(self):
        stdin_open = True
        typed = b""
        while True:
            watched = [sys.stdin.fileno()] if stdin_open else []
            if self.master is not None:
                watched.append(self.master)
            if self.listener:
                watched.append(self.listener)
            if self.client:
                watched.append(self.client)
            ready, _, _ = select.select(watched, [], [], self.next_timeout())
            for r in ready:
                if r == sys.stdin.fileno():
                    chunk = os.read(r, 4096)
                    if not chunk:
                        return  # the end of input ends it, as quit does
                    typed += chunk
                    while b"\n" in typed:
                        line, typed = typed.split(b"\n", 1)
                        if not self.stdin_command(line.decode(errors="replace").split()):
                            return
                elif r is self.listener:
                    try:
                        conn, _ = self.listener.accept()
                    except OSError:
                        continue
                    if self.client:
                        conn.close()  # one client at a time
                    else:
                        self.client = conn
                        self.client.setblocking(False)
                        self.client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                elif r is self.client:
                    try:
                        data = self.client.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        self.close_client()
                    else:
                        self.received(data)
                elif r == self.master:
                    try:
                        data = os.read(self.master, 4096)
                    except OSError as e:
                        if e.errno in (errno.EAGAIN, errno.EIO):
                            continue
                        raise
                    self.received(data)
            self.run_timers()


def main():
    parser = argparse.ArgumentParser(description="Instruments of other makers, simulated.")
    parser.add_argument("kind", choices=["scpi", "krdg", "lines"])
    parser.add_argument("--link", help="a symbolic link to the pseudo-terminal")
    parser.add_argument("--tcp", type=int, help="serve 127.0.0.1:PORT instead (0: a free port)")
    parser.add_argument("--every", type=int, default=1, help="answer one request in N")
    parser.add_argument("--silent", action="store_true", help="never answer")
    parser.add_argument("--overload", action="store_true", help="scpi: read an overload")
    parser.add_argument("--flood", action="store_true", help="lines: 10,000 lines a second")
    parser.add_argument("--endless", action="store_true", help="lines: bytes that never end a line")
    args = parser.parse_args()
    args.every = max(1, args.every)
    instrument = Instrument(args)
    try:
        instrument.serve()
    except KeyboardInterrupt:
        pass
    finally:
        instrument.remove_link()


if __name__ == "__main__":
    main()
