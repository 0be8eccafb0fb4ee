// Instrument simulator: a pseudo-terminal that answers "t" like the
// temperature instrument on the bench, for tests, benchmarks and manual runs.
//
//   simulator [options]      prints the slave path (/dev/pts/N) on its first
//                            line, then serves until stdin closes, "quit" or
//                            an unplug.
//
// Options:
//   --temp T        initial temperature (comma or point), default 23,5
//   --ramp R        degrees per second of slow variation (0: fixed)
//   --wave A,P      add a sine of amplitude A degrees and period P seconds
//   --reply TEXT    answer every request with this raw text (\r \n \t \\ \xHH)
//   --split N       write each reply in pieces of N bytes, a few ms apart
//   --split-gap MS  time between those pieces (default 5 ms)
//   --deliver HOW   how the replies reach the program, as USB-serial adapters
//                   hand them over: "whole" (default: one write, like a
//                   native UART or a pseudo-terminal), "bytes" (each byte on
//                   its own, at the pace of the baud rate), or "latency:MS"
//                   (bytes gathered at the baud rate's pace and released in
//                   chunks every MS ms, like an adapter's latency timer)
//   --baud N        the pace of "bytes" and "latency": 10 bits a byte (9600)
//   --multi N       answer each request with N replies in one write
//   --delay MS      answer MS ms after the request
//   --silent        never answer
//   --random N      answer with N random bytes
//   --unplug-after N  close the line when the Nth request arrives (an
//                   unplugged adapter); that request is not answered
//   --log FILE      one line per received byte: "<monotonic ns> <hex byte>"
//   --write-log FILE  one line per write to the line: "<monotonic ns at the
//                   write> <bytes written>" (benchmarks time the replies)
//
// stdin commands, one per line, each acknowledged by a line "ok" on stdout
// once applied: temp T | reply TEXT (next reply only) |
// mode normal|silent|random N|split N|multi N | delay MS | send TEXT |
// deliver whole|bytes|latency:MS | silence on|off (the instrument falls
// silent and speaks again; nothing else changes) | flush (the write log
// reaches its file) | unplug | quit
// "send" writes its bytes at once, whatever the delivery.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

std::int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "simulator: %s\n", what.c_str());
    std::exit(2);
}

std::optional<double> parseReal(std::string s)
{
    for (char &c : s)
        if (c == ',')
            c = '.';
    if (s.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno || *end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<long> parseInt(const std::string &s)
{
    if (s.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < 0)
        return std::nullopt;
    return v;
}

// C escapes \r \n \t \\ \xHH; anything else is taken as it stands.
std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char e = s[++i];
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            std::string hex;
            while (hex.size() < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])))
                hex += s[++i];
            if (hex.empty())
                out += "\\x";
            else
                out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
            break;
        }
        default:
            out += '\\';
            out += e;
            break;
        }
    }
    return out;
}

// The instrument's reading: 4 characters with a decimal comma ("23,5",
// " 8,1", "-5,2"); values too wide for one decimal lose it (" 123", " -12").
std::string formatReading(double v)
{
    v = std::fmax(-999.0, std::fmin(9999.0, v));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%4.1f", v);
    if (std::strlen(buf) > 4)
        std::snprintf(buf, sizeof buf, "%4.0f", v);
    std::string s(buf);
    for (char &c : s)
        if (c == '.')
            c = ',';
    return s;
}

enum class Mode { Normal, Silent, Random };

// How a reply reaches the line: whole, byte by byte, or in chunks released by
// an adapter's latency timer (latencyMs).
struct Delivery {
    enum Kind { Whole, Bytes, Latency } kind = Whole;
    long latencyMs = 0;
};

std::optional<Delivery> parseDelivery(const std::string &s)
{
    if (s == "whole")
        return Delivery{Delivery::Whole, 0};
    if (s == "bytes")
        return Delivery{Delivery::Bytes, 0};
    if (s.rfind("latency:", 0) == 0) {
        const auto ms = parseInt(s.substr(8));
        if (ms && *ms > 0)
            return Delivery{Delivery::Latency, *ms};
    }
    return std::nullopt;
}

struct Config {
    double temp = 23.5;
    double ramp = 0.0;
    double waveAmplitude = 0.0, wavePeriod = 0.0;
    std::optional<std::string> replyAlways; // --reply
    long split = 0;
    long splitGapMs = 5;
    long multi = 1;
    long delayMs = 0;
    Delivery delivery;
    long baud = 9600;
    bool silenced = false; // "silence on": no reply, whatever the mode
    Mode mode = Mode::Normal;
    long randomCount = 0;
    long unplugAfter = 0; // 0: never
    std::string logPath;
    std::string writeLogPath;
};

struct Pending {
    std::int64_t dueNs;
    std::string bytes;
};

class Simulator {
public:
    explicit Simulator(Config cfg) : cfg_(std::move(cfg)), rng_(std::random_device{}()) { }

    int run()
    {
        openLine();
        if (!cfg_.logPath.empty()) {
            log_ = std::fopen(cfg_.logPath.c_str(), "w");
            if (!log_)
                die("cannot write the log " + cfg_.logPath + ": " + std::strerror(errno));
        }
        if (!cfg_.writeLogPath.empty()) {
            writeLog_ = std::fopen(cfg_.writeLogPath.c_str(), "w");
            if (!writeLog_)
                die("cannot write the log " + cfg_.writeLogPath + ": " + std::strerror(errno));
        }
        startNs_ = nowNs();
        baseTemp_ = cfg_.temp;
        std::printf("%s\n", slavePath_.c_str());
        std::fflush(stdout);

        bool stdinOpen = true;
        while (master_ >= 0) {
            pollfd fds[2];
            int n = 0;
            fds[n++] = {master_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
            if (stdinOpen)
                fds[n++] = {STDIN_FILENO, POLLIN, 0};
            int timeoutMs = -1;
            if (!pending_.empty()) {
                const std::int64_t wait = pending_.front().dueNs - nowNs();
                timeoutMs = wait <= 0 ? 0 : int((wait + 999999) / 1000000);
            }
            const int r = ::poll(fds, nfds_t(n), timeoutMs);
            if (r < 0 && errno != EINTR)
                die(std::string("poll: ") + std::strerror(errno));
            flushDue();
            if (r > 0) {
                // Commands first: one written before a request applies to it.
                if (stdinOpen && n > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                    stdinOpen = readCommands();
                if (master_ >= 0 && (fds[0].revents & POLLIN))
                    readLine();
                if (master_ >= 0 && (fds[0].revents & POLLOUT))
                    drainOutput();
            }
            if (!stdinOpen && master_ >= 0)
                break;
        }
        closeLine();
        if (log_)
            std::fclose(log_);
        if (writeLog_)
            std::fclose(writeLog_);
        return 0;
    }

private:
    void openLine()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            die(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
        const char *name = ptsname(master_);
        if (!name)
            die("ptsname failed");
        slavePath_ = name;
        // Hold the slave open ourselves: with no slave open, the master reports
        // a hang-up between the program's openings. We never read from it.
        slaveHold_ = ::open(name, O_RDWR | O_NOCTTY);
        if (slaveHold_ < 0)
            die(std::string("cannot open ") + name + ": " + std::strerror(errno));
        termios tio;
        if (tcgetattr(slaveHold_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slaveHold_, TCSANOW, &tio);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    void closeLine()
    {
        if (master_ >= 0)
            ::close(master_);
        if (slaveHold_ >= 0)
            ::close(slaveHold_);
        master_ = slaveHold_ = -1;
    }

    double currentTemp() const
    {
        const double t = double(nowNs() - startNs_) / 1e9;
        double v = baseTemp_ + cfg_.ramp * t;
        if (cfg_.waveAmplitude != 0.0 && cfg_.wavePeriod > 0.0)
            v += cfg_.waveAmplitude * std::sin(2.0 * M_PI * t / cfg_.wavePeriod);
        return v;
    }

    void readLine()
    {
        unsigned char buf[4096];
        for (;;) {
            const ssize_t got = ::read(master_, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return; // EAGAIN, or EIO while no one holds the slave
            const std::int64_t t = nowNs();
            for (ssize_t i = 0; i < got && master_ >= 0; ++i) {
                if (log_) {
                    std::fprintf(log_, "%lld %02x\n", static_cast<long long>(t), buf[i]);
                    std::fflush(log_);
                }
                if (buf[i] == 't')
                    onRequest();
            }
            if (master_ < 0)
                return;
        }
    }

    void onRequest()
    {
        ++requests_;
        if (cfg_.unplugAfter > 0 && requests_ >= cfg_.unplugAfter) {
            unplug();
            return;
        }
        std::string reply;
        if (cfg_.silenced) {
            return;
        } else if (nextReply_) {
            reply = *nextReply_;
            nextReply_.reset();
        } else if (cfg_.mode == Mode::Silent) {
            return;
        } else if (cfg_.mode == Mode::Random) {
            std::uniform_int_distribution<int> byte(0, 255);
            for (long i = 0; i < cfg_.randomCount; ++i)
                reply += static_cast<char>(byte(rng_));
        } else {
            const std::string one = cfg_.replyAlways ? *cfg_.replyAlways : formatReading(currentTemp()) + "\r\n";
            for (long i = 0; i < std::max(1L, cfg_.multi); ++i)
                reply += one;
        }
        schedule(reply, nowNs() + cfg_.delayMs * 1000000);
    }

    void schedule(const std::string &bytes, std::int64_t dueNs)
    {
        if (bytes.empty())
            return;
        if (cfg_.delivery.kind != Delivery::Whole) {
            deliverPaced(bytes, dueNs);
            return;
        }
        if (cfg_.split <= 0 || size_t(cfg_.split) >= bytes.size()) {
            enqueue({dueNs, bytes});
            return;
        }
        for (size_t at = 0; at < bytes.size(); at += size_t(cfg_.split)) {
            enqueue({dueNs, bytes.substr(at, size_t(cfg_.split))});
            dueNs += cfg_.splitGapMs * 1000000;
        }
    }

    // The bytes leave the instrument one after the other at the baud rate's
    // pace (10 bits each) and reach the program each on its own, or gathered
    // by the adapter until its latency timer (free running) next expires.
    void deliverPaced(const std::string &bytes, std::int64_t startNs)
    {
        const std::int64_t byteNs = std::int64_t(10) * 1000000000 / std::max(1L, cfg_.baud);
        const std::int64_t tickNs = cfg_.delivery.latencyMs * 1000000;
        // Bytes still on their way hold back the new ones: the line is serial.
        std::int64_t onLineNs = std::max(startNs, lineBusyUntilNs_);
        std::string chunk;
        std::int64_t chunkDueNs = 0;
        for (const char c : bytes) {
            onLineNs += byteNs;
            std::int64_t due = onLineNs;
            if (cfg_.delivery.kind == Delivery::Latency) {
                const std::int64_t since = onLineNs - startNs_;
                due = startNs_ + (since + tickNs - 1) / tickNs * tickNs;
            }
            if (!chunk.empty() && due != chunkDueNs) {
                enqueue({chunkDueNs, chunk});
                chunk.clear();
            }
            chunk += c;
            chunkDueNs = due;
        }
        if (!chunk.empty())
            enqueue({chunkDueNs, chunk});
        lineBusyUntilNs_ = onLineNs;
    }

    // Kept in due order; equal times keep their arrival order.
    void enqueue(Pending p)
    {
        auto it = pending_.end();
        while (it != pending_.begin() && std::prev(it)->dueNs > p.dueNs)
            --it;
        pending_.insert(it, std::move(p));
        flushDue();
    }

    void flushDue()
    {
        const std::int64_t t = nowNs();
        while (master_ >= 0 && !pending_.empty() && pending_.front().dueNs <= t) {
            out_ += pending_.front().bytes;
            pending_.pop_front();
            drainOutput();
        }
    }

    // Non-blocking: a reader that stops reading holds the rest here, nothing is lost.
    void drainOutput()
    {
        while (master_ >= 0 && !out_.empty()) {
            // Timed just before the write: the reader may see the bytes
            // before write() returns. Logged afterwards through stdio's buffer
            // so the log costs the reply nothing.
            const std::int64_t startedNs = writeLog_ ? nowNs() : 0;
            const ssize_t w = ::write(master_, out_.data(), out_.size());
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return;
            if (writeLog_)
                std::fprintf(writeLog_, "%lld %lld\n", static_cast<long long>(startedNs), static_cast<long long>(w));
            out_.erase(0, size_t(w));
        }
    }

    void unplug()
    {
        pending_.clear();
        out_.clear();
        closeLine();
    }

    // False when stdin has closed or asked us to stop.
    bool readCommands()
    {
        char buf[4096];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            return true;
        if (got <= 0)
            return false;
        input_.append(buf, size_t(got));
        size_t nl;
        while ((nl = input_.find('\n')) != std::string::npos) {
            std::string line = input_.substr(0, nl);
            input_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const bool goOn = command(line);
            // Acknowledged once applied, so a driver can wait for it.
            std::printf("ok\n");
            std::fflush(stdout);
            if (!goOn)
                return false;
            if (master_ < 0)
                return false;
        }
        return true;
    }

    bool command(const std::string &line)
    {
        const size_t sp = line.find(' ');
        const std::string verb = line.substr(0, sp);
        const std::string arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        if (verb == "quit")
            return false;
        if (verb == "unplug") {
            unplug();
            return false;
        }
        if (verb == "temp") {
            if (auto v = parseReal(arg)) {
                baseTemp_ = *v - (currentTemp() - baseTemp_);
                cfg_.replyAlways.reset();
            } else
                std::fprintf(stderr, "simulator: bad temperature '%s'\n", arg.c_str());
        } else if (verb == "reply") {
            nextReply_ = unescape(arg);
        } else if (verb == "send") {
            enqueue({nowNs(), unescape(arg)});
        } else if (verb == "delay") {
            if (auto v = parseInt(arg))
                cfg_.delayMs = *v;
        } else if (verb == "mode") {
            modeCommand(arg);
        } else if (verb == "deliver") {
            if (auto d = parseDelivery(arg))
                cfg_.delivery = *d;
            else
                std::fprintf(stderr, "simulator: bad delivery '%s'\n", arg.c_str());
        } else if (verb == "flush") {
            if (writeLog_)
                std::fflush(writeLog_);
        } else if (verb == "silence") {
            if (arg == "on" || arg == "off")
                cfg_.silenced = arg == "on";
            else
                std::fprintf(stderr, "simulator: silence on|off, not '%s'\n", arg.c_str());
        } else if (!verb.empty()) {
            std::fprintf(stderr, "simulator: unknown command '%s'\n", line.c_str());
        }
        return true;
    }

    void modeCommand(const std::string &arg)
    {
        const size_t sp = arg.find(' ');
        const std::string m = arg.substr(0, sp);
        const std::optional<long> n = parseInt(sp == std::string::npos ? std::string() : arg.substr(sp + 1));
        if (m == "normal") {
            cfg_.mode = Mode::Normal;
            cfg_.split = 0;
            cfg_.multi = 1;
        } else if (m == "silent") {
            cfg_.mode = Mode::Silent;
        } else if (m == "random" && n) {
            cfg_.mode = Mode::Random;
            cfg_.randomCount = *n;
        } else if (m == "split" && n) {
            cfg_.mode = Mode::Normal;
            cfg_.split = *n;
        } else if (m == "multi" && n) {
            cfg_.mode = Mode::Normal;
            cfg_.multi = *n;
        } else {
            std::fprintf(stderr, "simulator: bad mode '%s'\n", arg.c_str());
        }
    }

    Config cfg_;
    std::mt19937 rng_;
    int master_ = -1;
    int slaveHold_ = -1;
    std::string slavePath_;
    FILE *log_ = nullptr;
    FILE *writeLog_ = nullptr;
    std::int64_t startNs_ = 0;
    double baseTemp_ = 23.5;
    long requests_ = 0;
    std::optional<std::string> nextReply_;
    std::deque<Pending> pending_;
    std::int64_t lineBusyUntilNs_ = 0;
    std::string out_;
    std::string input_;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "simulator: %s\n"
                 "usage: simulator [--temp T] [--ramp R] [--wave A,P] [--reply TEXT] [--split N]\n"
                 "                 [--split-gap MS] [--multi N] [--delay MS] [--silent] [--random N]\n"
                 "                 [--unplug-after N] [--log FILE] [--write-log FILE]\n"
                 "                 [--deliver whole|bytes|latency:MS] [--baud N]\n",
                 why);
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage((opt + " needs a value").c_str());
            return argv[++i];
        };
        auto count = [&]() -> long {
            const std::string v = value();
            const auto n = parseInt(v);
            if (!n)
                usage((opt + ": not a count: " + v).c_str());
            return *n;
        };
        if (opt == "--temp") {
            const auto v = parseReal(value());
            if (!v)
                usage("--temp: not a number");
            cfg.temp = *v;
        } else if (opt == "--ramp") {
            const auto v = parseReal(value());
            if (!v)
                usage("--ramp: not a number");
            cfg.ramp = *v;
        } else if (opt == "--wave") {
            const std::string v = value();
            const size_t sep = v.find_last_of(",;");
            // "A,P" with a comma decimal would be ambiguous: accept "A;P" too.
            std::optional<double> a, p;
            if (sep != std::string::npos) {
                a = parseReal(v.substr(0, sep));
                p = parseReal(v.substr(sep + 1));
            }
            if (!a || !p || *p <= 0)
                usage("--wave: expected A,P");
            cfg.waveAmplitude = *a;
            cfg.wavePeriod = *p;
        } else if (opt == "--reply") {
            cfg.replyAlways = unescape(value());
        } else if (opt == "--split") {
            cfg.split = count();
        } else if (opt == "--split-gap") {
            cfg.splitGapMs = count();
        } else if (opt == "--deliver") {
            const std::string v = value();
            const auto d = parseDelivery(v);
            if (!d)
                usage(("--deliver: whole, bytes or latency:MS, not " + v).c_str());
            cfg.delivery = *d;
        } else if (opt == "--baud") {
            cfg.baud = count();
            if (cfg.baud <= 0)
                usage("--baud: must be positive");
        } else if (opt == "--multi") {
            cfg.multi = count();
        } else if (opt == "--delay") {
            cfg.delayMs = count();
        } else if (opt == "--silent") {
            cfg.mode = Mode::Silent;
        } else if (opt == "--random") {
            cfg.mode = Mode::Random;
            cfg.randomCount = count();
        } else if (opt == "--unplug-after") {
            cfg.unplugAfter = count();
        } else if (opt == "--log") {
            cfg.logPath = value();
        } else if (opt == "--write-log") {
            cfg.writeLogPath = value();
        } else if (opt == "--help" || opt == "-h") {
            usage("instrument simulator");
        } else {
            usage(("unknown option " + opt).c_str());
        }
    }
    return Simulator(std::move(cfg)).run();
}
