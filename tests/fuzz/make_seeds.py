#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: tests/fuzz/corpus/<target>/.

The targets read their input through FuzzedDataProvider, which takes byte
strings from the front of the input and numbers from its back (the last byte
first, most significant first). So a seed is built as two streams, in the
order the target and the fakes of tests/fakes (fuzz_peer.cpp) consume them, and written as
front + reversed(back). The fakes' choices:

  receive  one byte (2: deliver), the count in [1, max], the bytes (front);
           a peek delivers the same way, and the receive after it takes
           what the peek left pending without consuming anything
  end      one byte 0: the peer ended the connection
  send     one byte (2: all of it accepted); an FTP command is sent after
           a wait (nothing readable: no reply is at hand)
  wait     one byte: bit i makes socket i readable
  line     the count in [0, 80], then each byte of the line (back)
  file     write_file and read_file: a number in [0, 15] (2: whole)

Run it after a change to what a target or a fake consumes; the seeds are
only starting points, so one that drifts out of step still fuzzes, but no
longer delivers its real-looking bytes. To see a seed play, with the console
shown: SOCKSKIT_FUZZ_CONSOLE=1 build-fuzz/tests/fuzz/TARGET SEED
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

REPLY_BUFFER = 16384  # kReplyBufferSize: the FTP client's receives
SOCKS_MESSAGE = 524   # kSocksMessageSize
CONSOLE_LINE = 80     # kConsoleLineSize


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order consumed

    def integer(self, low, high, value):
        assert low <= value <= high, (low, value, high)
        span, offset, count = high - low, 0, 0
        while offset < 64 and (span >> offset) > 0:
            offset += 8
            count += 1
        self.back += (value - low).to_bytes(count, "big") if count else b""
        return self

    def u8(self, value):
        return self.integer(0, 255, value)

    def flag(self, value):
        return self.u8(1 if value else 0)

    def u16(self, value):
        return self.integer(0, 0xFFFF, value)

    def u32(self, value):
        return self.integer(0, 0xFFFFFFFF, value)

    def u64(self, value):
        return self.integer(0, 2**64 - 1, value)

    def raw(self, data):
        self.front += data
        return self

    # The choices of tests/fakes/fuzz_peer.cpp.
    def receive(self, data, room):
        assert 1 <= len(data) <= room
        self.u8(2).integer(1, room, len(data))
        return self.raw(data)

    def end(self):
        return self.u8(0)

    def send(self):
        return self.u8(2)

    def command(self):
        """An FTP command: the readiness check for replies at hand first."""
        return self.wait(0).send()

    def wait(self, readable):
        return self.u8(readable)

    def line(self, text):
        data = text.encode("latin-1")
        assert len(data) <= CONSOLE_LINE
        self.integer(0, CONSOLE_LINE, len(data))
        for byte in data:
            self.u8(byte)
        return self

    def file(self):
        return self.integer(0, 15, 2)

    def build(self):
        return bytes(self.front) + bytes(reversed(self.back))


def padded(setup, size):
    """A setup of exactly `size` bytes read by a provider of its own."""
    data = setup.build()
    assert len(setup.front) == 0 and len(data) <= size
    return bytes(size - len(data)) + data


# ------------------------------------------------------------- FTP session

def ftp(i, text):
    return i.receive(text.encode("latin-1"), REPLY_BUFFER)


def vsftpd_login(i, user="anonymous", password="guest@example.org"):
    ftp(i, "220 (vsFTPd 3.0.3)\r\n")
    i.line(user + "\n").command()
    ftp(i, "331 Please specify the password.\r\n")
    i.line(password + "\n").command()
    ftp(i, "230 Login successful.\r\n")
    return i


def bye(i):
    i.line("bye\n").command()
    return ftp(i, "221 Goodbye.\r\n")


def ftp_cut(i, text, *cuts):
    """The reply in pieces, each a receive of its own, cut after the given
    byte positions; with no positions, one byte per receive."""
    positions = list(cuts) or list(range(1, len(text)))
    start = 0
    for at in positions + [len(text)]:
        ftp(i, text[start:at])
        start = at
    return i


def data_wait_cut(i, text, *cuts):
    """As ftp_cut, for a data command's reader: a wait before each receive."""
    positions = list(cuts) or list(range(1, len(text)))
    start = 0
    for at in positions + [len(text)]:
        i.wait(1)
        ftp(i, text[start:at])
        start = at
    return i


HELP_FIRST = ("214-The following commands are recognized.\r\n"
              " ABOR ACCT ALLO APPE CDUP CWD  DELE EPRT EPSV FEAT HELP LIST MDTM MKD\r\n"
              " MODE NLST NOOP OPTS PASS PASV PORT PWD  QUIT REIN REST RETR RMD  RNFR\r\n")
HELP_LAST = (" RNTO SITE SIZE SMNT STAT STOR STOU STRU SYST TYPE USER XCUP XCWD XMKD\r\n"
             " XPWD XRMD\r\n"
             "214 Help OK.\r\n")


def session_help():
    i = vsftpd_login(Input())
    i.line("help\n").command()
    ftp(i, HELP_FIRST)   # the multi-line reply in two receives
    ftp(i, HELP_LAST)
    i.line("pwd\n").command()
    ftp(i, '257 "/home/kit" is the current directory\r\n')
    i.line("sys\n").command()
    ftp(i, "215 UNIX Type: L8\r\n")
    return bye(i).build()


CANARY = "sockskit-fuzz-canary.txt"


def session_get():
    contents = b"Files for the fuzzed session.\r\n"
    i = vsftpd_login(Input())
    i.line("lcd /tmp\n")
    # disk_canary checks that this lands in the fake's /tmp, not the disk's.
    i.line("get readme.txt %s\n" % CANARY)
    i.command()                                 # PORT
    i.wait(1)
    ftp(i, "200 PORT command successful. Consider using PASV.\r\n")
    i.command()                                 # RETR
    i.wait(1)                                   # the data connection comes
    i.wait(1)
    ftp(i, "150 Opening BINARY mode data connection for readme.txt (%d bytes).\r\n" % len(contents))
    i.receive(contents, REPLY_BUFFER)
    i.file()
    i.wait(1)
    ftp(i, "226 Transfer complete.\r\n")
    return bye(i).build()


def session_refused():
    i = Input()
    ftp(i, "220-Welcome to the lab FTP service.\r\n220-Uploads go to /incoming.\r\n")
    ftp(i, "220 \r\n")
    i.line("kit\n").command()
    ftp(i, "331 Please specify the password.\r\n")
    i.line("wrong\n").command()
    ftp(i, "530 Login incorrect.\r\n")
    return i.build()


def session_merged():
    # A multi-line reply in one receive, and a command refused.
    i = Input()
    ftp(i, "220 (vsFTPd 3.0.3)\r\n")
    i.line("anonymous\n").command()
    ftp(i, "331 Please specify the password.\r\n")
    i.line("guest@\n").command()
    ftp(i, "230-Welcome, archive user.\r\n230-Be nice.\r\n230 Login successful.\r\n")
    i.line("cd /pub\n").command()
    ftp(i, "250 Directory successfully changed.\r\n")
    i.line("mkd new\n").command()
    ftp(i, "550 Create directory operation failed.\r\n")
    return bye(i).build()


def session_cut_replies():
    # Every reply cut inside a line: the greeting one byte per receive, a
    # line end split between CR and LF, a multi-line reply cut anywhere.
    i = Input()
    ftp_cut(i, "220 (vsFTPd 3.0.3)\r\n")
    i.line("anonymous\n").command()
    ftp_cut(i, "331 Please specify the password.\r\n", 10)
    i.line("guest@\n").command()
    ftp_cut(i, "230-Welcome, archive user.\r\n230 Login successful.\r\n", 27, 31)
    i.line("help\n").command()
    ftp_cut(i, HELP_FIRST + HELP_LAST, 3, 4, 60, len(HELP_FIRST) + 2)
    i.line("pwd\n").command()
    ftp_cut(i, '257 "/home/kit" is the current directory\r\n', 1, 20)
    i.line("bye\n").command()
    return ftp_cut(i, "221 Goodbye.\r\n", 8).build()


def session_lost_in_reply():
    # The server goes inside the reply to USER: no password is asked.
    i = Input()
    ftp(i, "220 (vsFTPd 3.0.3)\r\n")
    i.line("anonymous\n").command()
    ftp(i, "331-Please spec")
    return i.end().build()


# ---------------------------------------------------------- data commands

PORT_TWO_LINES = "200-PORT command successful.\r\n200 Consider using PASV.\r\n"


def data_command(command, mode=0):
    """The two bytes fuzz_data_commands reads itself: the row and the mode."""
    return bytes([command, mode])


def data_dir_cut():
    # dir, directly: the PORT reply of two lines cut inside them, the 150
    # and the 226 each cut inside the line.
    i = Input().command()
    ftp_cut(i, PORT_TWO_LINES, 12, 35)        # the listing variant reads without a wait
    i.command()                               # LIST
    i.wait(3)                                 # the connection and the control connection
    data_wait_cut(i, "150 Here comes the directory listing.\r\n", 8)
    i.wait(1)                                 # the data
    i.receive(b"-rw-r--r--    1 0        0              31 Dec 22 04:41 readme.txt\r\n", REPLY_BUFFER)
    i.wait(1).end()                           # its end
    i.wait(1)                                 # the control connection alone
    data_wait_cut(i, "226 Directory send OK.\r\n", 4, 23)
    return data_command(0) + i.build()


def data_socks_ls_cut():
    # ls through the SOCKS server: BIND, the PORT reply cut, the second BIND
    # reply and the names, the 150 and the 226 cut inside their lines.
    i = Input().send()
    i.receive(bytes([5, 0]), SOCKS_MESSAGE)
    i.send()
    i.receive(DANTE_BIND_FIRST, SOCKS_MESSAGE)
    i.command()                               # PORT
    ftp_cut(i, "200 PORT command successful.\r\n", 5)
    i.command()                               # NLST
    i.wait(1)
    i.receive(DANTE_BIND_SECOND, 10)
    i.wait(2)
    data_wait_cut(i, "150 Here comes the directory listing.\r\n", 20)
    i.wait(1)
    i.receive(b"readme.txt\r\nno", REPLY_BUFFER)
    i.wait(1)
    i.receive(b"tes\r\n", REPLY_BUFFER)
    i.wait(1).end()
    i.wait(1)
    data_wait_cut(i, "226 Directory send OK.\r\n", 1)
    return data_command(2, 1) + i.build()


def data_put_refused_cut():
    # put, directly: STOR refused in two receives.
    i = Input().command()
    ftp(i, "200 PORT command successful.\r\n")
    i.command()                               # STOR
    i.wait(2)                                 # the control connection only
    data_wait_cut(i, "553-Could not\r\n553 create file.\r\n", 15)
    return data_command(9) + i.build()


def data_socks_get_second_reply(second, pieces):
    # get through the SOCKS server: the second BIND reply in the form given
    # (a name, IPv6, an unknown address type), cut after the given lengths,
    # then the file up to its end and the 226.
    i = Input().send()
    i.receive(bytes([5, 0]), SOCKS_MESSAGE)
    i.send()
    i.receive(DANTE_BIND_FIRST, SOCKS_MESSAGE)
    i.command()                               # PORT
    data_wait_cut(i, "200 PORT command successful.\r\n")
    i.command()                               # RETR
    data_wait_cut(i, "150 Opening BINARY mode data connection for readme.txt (31 bytes).\r\n", 30)
    start = 0
    for size in pieces + [len(second)]:
        i.receive(second[start:size], size - start)
        start = size
    i.receive(b"This is the readme of the lab.\n", REPLY_BUFFER)
    i.file()
    i.end()
    data_wait_cut(i, "226 Transfer complete.\r\n")
    return data_command(6, 1) + i.build()


def data_endless_listing():
    # ls directly: more names than are kept, in full receives, then the 426
    # that follows the close of the data connection.
    i = Input().command()
    ftp(i, "200 PORT command successful.\r\n")
    i.command()                               # NLST
    i.wait(3)
    data_wait_cut(i, "150 Here comes the directory listing.\r\n")
    names = b"".join(b"%d\r\n" % n for n in range(100004))
    for start in range(0, len(names), REPLY_BUFFER):
        i.wait(1)
        i.receive(names[start:start + REPLY_BUFFER], REPLY_BUFFER)
    i.wait(2)
    ftp(i, "426 Failure writing network stream.\r\n")
    return data_command(2) + i.build()


# ------------------------------------------------------------------ SOCKS

def socks_setup(command, address=None, name_length=9):
    s = Input().u8(command - 1)
    s.flag(address is None)
    if address is not None:
        s.u32(address)
    s.integer(0, 300, name_length)
    return padded(s, 8)


def socks_exchange(i, reply, user=None):
    if user is None:
        i.line("n\n")
    else:
        i.line("Y\n").line(user[0] + "\n").line(user[1] + "\n")
    i.send()
    i.receive(bytes([5, 2 if user else 0]), SOCKS_MESSAGE)
    if user:
        i.send()
        i.receive(bytes([5, 0]), SOCKS_MESSAGE)
    i.send()
    i.receive(reply, SOCKS_MESSAGE)  # the peek; the receive takes it
    return i


DANTE_BIND_FIRST = bytes([5, 0, 0, 1, 127, 0, 0, 1, 0x9C, 0x41])
DANTE_BIND_SECOND = bytes([5, 0, 0, 1, 127, 0, 0, 1, 0xE1, 0x0F])
CONNECTED = bytes([5, 0, 0, 1, 127, 0, 0, 1, 0xB4, 0x1E])
UDP_RELAY = bytes([5, 0, 0, 1, 127, 0, 0, 1, 0xC3, 0xCB])


def socks_seeds():
    return {
        "connect_by_name": socks_setup(1) + socks_exchange(Input(), CONNECTED).build(),
        "connect_with_password": socks_setup(1, 0x0100007F) +
        socks_exchange(Input(), CONNECTED, ("kit", "s3cret-lab")).build(),
        # Both BIND replies in one receive: the first reply ends at its tenth byte.
        "dante_bind_pair": socks_setup(2) + socks_exchange(Input(), DANTE_BIND_FIRST + DANTE_BIND_SECOND).build(),
        "bind_name_reply": socks_setup(2) +
        socks_exchange(Input(), bytes([5, 0, 0, 3, 9]) + b"localhost" + bytes([0x9C, 0x41])).build(),
        "udp_associate": socks_setup(3) + socks_exchange(Input(), UDP_RELAY).build(),
        "refused": socks_setup(1) + socks_exchange(Input(), bytes([5, 5, 0, 1, 0, 0, 0, 0, 0, 0])).build(),
    }


def associate_setup(port=7, name_length=None):
    s = Input().flag(True)          # the SOCKS server at 127.0.0.1
    s.u16(port)
    s.flag(name_length is not None)
    s.integer(0, 256, name_length or 0)
    return padded(s, 12)


def associate_seeds():
    zero_relay = bytes([5, 0, 0, 1, 0, 0, 0, 0, 0xC3, 0xCB])
    return {
        "udp_associate_reply": associate_setup() + socks_exchange(Input(), UDP_RELAY).build(),
        "relay_0000": associate_setup() + socks_exchange(Input(), zero_relay).build(),
        "with_password": associate_setup() + socks_exchange(Input(), UDP_RELAY, ("kit", "s3cret-lab")).build(),
        "by_name": associate_setup(name_length=12) + socks_exchange(Input(), UDP_RELAY).build(),
        "ipv6_relay": associate_setup() + socks_exchange(Input(), bytes([5, 0, 0, 4]) + bytes(18)).build(),
    }


# ------------------------------------------------------------------- ping

IDENTIFIER = 0x4D2A


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total >> 16) + (total & 0xFFFF)
    return ~total & 0xFFFF


def icmp_message(kind, code, stamp, data_length=56, sequence=3):
    body = bytearray(data_length)
    body[:8] = stamp
    for k in range(8, data_length):
        body[k] = k & 0xFF
    header = bytearray([kind, code, 0, 0, IDENTIFIER & 0xFF, IDENTIFIER >> 8, sequence & 0xFF, sequence >> 8])
    message = header + body
    message[2:4] = struct.pack("!H", checksum(bytes(message)))
    return bytes(message)


def ip_header(payload_length, source=(127, 0, 0, 1)):
    header = bytearray(struct.pack("!BBHHHBBH4B4B", 0x45, 0, 20 + payload_length, 0x1C46, 0, 64, 1, 0,
                                   *source, 127, 0, 0, 1))
    header[10:12] = struct.pack("!H", checksum(bytes(header)))
    return bytes(header)


def stamp(hours, minutes, seconds, hundredths, day=22, month=12, year=2025):
    return bytes([hours, minutes, seconds, hundredths, day, month, year & 0xFF, year >> 8])


RELAY = (0x0100007F, 0xA00F)  # the target's relay: 127.0.0.1 port 4000, as the stack holds them


def ping_input(datagram, relayed, now, verbose=True, timing=True, sender=RELAY):
    i = Input().flag(relayed).flag(verbose).flag(timing).u16(IDENTIFIER)
    i.u64(int.from_bytes(now, "little")).u32(sender[0]).u16(sender[1])
    return i.raw(datagram).build()


def ping_seeds():
    sent = stamp(23, 59, 59, 95)
    now = stamp(23, 59, 59, 99)
    after_midnight = stamp(0, 0, 0, 2)
    reply = icmp_message(0, 0, sent)
    relay_header = bytes([0, 0, 0, 1, 127, 0, 0, 1, 0, 7])
    unreachable = icmp_message(3, 1, bytes(8), data_length=28)
    return {
        "echo_reply": ping_input(ip_header(len(reply)) + reply, False, now),
        "echo_reply_after_midnight": ping_input(ip_header(len(reply)) + reply, False, after_midnight),
        "echo_reply_no_timing": ping_input(ip_header(len(reply)) + reply, False, now, verbose=False, timing=False),
        "unreachable": ping_input(ip_header(len(unreachable)) + unreachable, False, now),
        "relayed_echo_reply": ping_input(relay_header + reply + bytes(28), True, now),
        "relayed_unreachable": ping_input(relay_header + unreachable + bytes(28), True, now),
        "relayed_echo_reply_forged": ping_input(relay_header + reply + bytes(28), True, now, sender=(0x0200007F, 0xA00F)),
        "relayed_echo_reply_other_port": ping_input(relay_header + reply + bytes(28), True, now,
                                                    sender=(0x0100007F, 0xA10F)),
        "short": ping_input(bytes([0x45, 0, 0, 20]), False, now),
    }


# -------------------------------------------------------------------- lab

def lab_seeds():
    user, password = b"kit", b"s3cret-lab"
    name = b"localhost"
    echo_request = icmp_message(8, 0, stamp(12, 0, 0, 0))
    echo_reply = icmp_message(0, 0, stamp(12, 0, 0, 0))

    def udp(from_client, datagram, named=None):
        i = Input().flag(from_client).flag(named is None)
        if named is not None:
            i.u32(named)
        return i.raw(datagram).build()

    def element(text, offset=0, length=None, start=0):
        i = Input().flag(True).u32(len(text) if length is None else length).u32(offset)
        i.flag(True).integer(0, 3, start)
        return i.raw(bytes(offset) + text).build()

    return {
        "fuzz_lab_greeting": {
            "no_authentication": bytes([5, 1, 0]),
            "kit_with_password": bytes([5, 2, 2, 0]),
            "password_only": bytes([5, 1, 2]),
            "no_methods": bytes([5, 0]),
            "version_4": bytes([4, 1, 0]),
        },
        "fuzz_lab_subnegotiation": {
            "version_5": bytes([5, len(user)]) + user + bytes([len(password)]) + password + b"kit:s3cret-lab",
            "version_1": bytes([1, len(user)]) + user + bytes([len(password)]) + password + b"kit:other",
            "declined": bytes([5, 0, 0]),
        },
        "fuzz_lab_request": {
            "connect_ipv4": bytes([5, 1, 0, 1, 127, 0, 0, 1, 0, 21]),
            "bind_name": bytes([5, 2, 0, 3, len(name)]) + name + bytes([0, 21]),
            "udp_associate_any": bytes([5, 3, 0, 1, 0, 0, 0, 0, 0, 0]),
            "ipv6": bytes([5, 1, 0, 4]) + bytes(15) + bytes([1, 0, 21]),
            "unknown_command": bytes([5, 9, 0, 1, 127, 0, 0, 1, 0, 21]),
        },
        "fuzz_lab_udp_header": {
            "echo_request": udp(True, bytes([0, 0, 0, 1, 127, 0, 0, 1, 0, 7]) + echo_request),
            "echo_request_named": udp(True, bytes([0, 0, 0, 1, 0, 0, 0, 0, 0, 7]) + echo_request, 0x0100007F),
            "fragment": udp(True, bytes([0, 0, 1, 1, 127, 0, 0, 1, 0, 7]) + echo_request),
            "host_echo_reply": udp(False, ip_header(len(echo_reply)) + echo_reply, 0x0100007F),
        },
        "fuzz_lab_control_element": {
            "quorlin_profile": element(b"-p lab.pro"),
            "quorlin_credentials": element(b"-c credentials.new", offset=32, start=0),
            "quorlin_log": element(b"-l"),
            "outside": element(b"-c x", offset=0, length=600),
            "traversal": element(b"-c ../../etc/shadow", start=1),
        },
    }


def words_seeds():
    def seed(line, answer):
        return Input().raw(line.encode() + b"\0").line(answer).build()

    return {
        "get_two_names": seed("get readme.txt /tmp/copy.txt", "anonymous\n"),
        "blanks": seed("   lcd\t  /  ", "  kit  \n"),
        "long_word": seed("put " + "n" * 70, "x" * 79 + "\n"),
    }


def main():
    corpora = {
        "fuzz_ftp_session": {
            "vsftpd_login_help": session_help(),
            "vsftpd_get_to_tmp": session_get(),
            "multiline_greeting_refused": session_refused(),
            "merged_replies": session_merged(),
            "replies_cut_inside_lines": session_cut_replies(),
            "lost_inside_user_reply": session_lost_in_reply(),
        },
        "fuzz_data_commands": {
            "dir_replies_cut_inside_lines": data_dir_cut(),
            "socks_ls_replies_cut_inside_lines": data_socks_ls_cut(),
            "put_refusal_in_two_receives": data_put_refused_cut(),
            "socks_get_second_reply_names_a_host": data_socks_get_second_reply(
                bytes([5, 0, 0, 3, 9]) + b"peer.test" + bytes([0x9C, 0x41]), [4, 5, 9]),
            "socks_get_second_reply_ipv6": data_socks_get_second_reply(
                bytes([5, 0, 0, 4] + [0] * 15 + [1, 0x9C, 0x41]), [4]),
            "socks_get_second_reply_unknown_type": data_socks_get_second_reply(
                bytes([5, 0, 0, 9, 127, 0, 0, 1, 0x9C, 0x41]), [4]),
            "ls_more_names_than_are_kept": data_endless_listing(),
        },
        "fuzz_socks": socks_seeds(),
        "fuzz_udp_associate": associate_seeds(),
        "fuzz_ping_reply": ping_seeds(),
        "fuzz_words": words_seeds(),
    }
    corpora.update(lab_seeds())
    for target, seeds in corpora.items():
        directory = os.path.join(HERE, "corpus", target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
    total = sum(len(s) for s in corpora.values())
    print("%d seeds for %d targets in %s" % (total, len(corpora), os.path.join(HERE, "corpus")), file=sys.stderr)


if __name__ == "__main__":
    main()
