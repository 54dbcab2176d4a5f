// The fake OBS plugin of the tests and the benchmark: a program of its own
// that opens the mailbox "$XDG_RUNTIME_DIR/Korvain/TessalyPad/TESSALYPADSHM"
// as a plugin would (raw mmap and flock, the record header coded from its
// byte table), takes the records addressed to it (0) and frees or answers
// them, and writes records to the program (1) on request.
//
// Standard input, one command a line:
//   mode free|answer|ignore   take and free / take and answer / take nothing
//   reply <cmd> <answer cmd> <hex payload>
//                             in "answer" mode, answer requests of <cmd>
//                             (requests without a reply are freed)
//   send <cmd> <sender> <hex payload>
//                             write a record to 1 once the slot is free
//   hold <ms>                 hold the lock for that long ("held")
//   killmid                   with the next record taken: write half an
//                             answer under the lock and SIGKILL itself
//   raw <offset> <hex>        write bytes into the file under the lock
//   shorten <bytes>           cut the file to that size
//   quit                      leave the mailbox (count down, file removed
//                             at 0) and end ("bye")
// Standard output: "ready" once the mailbox is open; per record taken
//   "take rec=<id> cmd=<n> sender=<id> ttl=<ms> size=<n> pad=<hex> payload=<hex>"
// ("pad" is the two padding fields, bytes 4-7 and 20-23); "sent <cmd>" per
// record written; "done <command>" once mode, reply, send, killmid, raw and
// shorten are carried out (send: queued), so that a test can go on knowing
// the plugin acts on them.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kDataSize = 100000;
constexpr int64_t kFileSize = kDataSize + 4;
constexpr int kHeader = 56;

// The record header, offset by offset (little-endian).
struct Header
{
    int32_t recId;   // 0
    int64_t size;    // 8
    int32_t sender;  // 16
    uint64_t thread; // 24
    int64_t created; // 32
    uint64_t ttl;    // 40
    uint64_t cmd;    // 48
};

uint64_t getLE(const unsigned char* at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

void putLE(unsigned char* at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        at[i] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

Header readHeader(const unsigned char* slot)
{
    Header h;
    h.recId = static_cast<int32_t>(getLE(slot + 0, 4));
    h.size = static_cast<int64_t>(getLE(slot + 8, 8));
    h.sender = static_cast<int32_t>(getLE(slot + 16, 4));
    h.thread = getLE(slot + 24, 8);
    h.created = static_cast<int64_t>(getLE(slot + 32, 8));
    h.ttl = getLE(slot + 40, 8);
    h.cmd = getLE(slot + 48, 8);
    return h;
}

int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void writeRecord(unsigned char* slot, int32_t recId, int32_t sender, uint64_t cmd, const std::string& payload,
                 int64_t sizeField)
{
    std::memset(slot, 0, kHeader);
    putLE(slot + 0, uint32_t(recId), 4);
    putLE(slot + 8, uint64_t(sizeField), 8);
    putLE(slot + 16, uint32_t(sender), 4);
    putLE(slot + 24, uint64_t(getpid()), 8);
    putLE(slot + 32, uint64_t(nowMs()), 8);
    putLE(slot + 40, 1500, 8);
    putLE(slot + 48, cmd, 8);
    std::memcpy(slot + kHeader, payload.data(), payload.size());
}

void writeFree(unsigned char* slot)
{
    writeRecord(slot, 2, 0, 0, std::string(), 0);
}

std::string hex(const unsigned char* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string unhex(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

class Mailbox
{
public:
    bool open()
    {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        if (!base || !*base)
            return false;
        std::string folder = std::string(base) + "/Korvain";
        ::mkdir(folder.c_str(), 0700);
        folder += "/TessalyPad";
        ::mkdir(folder.c_str(), 0700);
        mPath = folder + "/TESSALYPADSHM";
        mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (mFd < 0)
            return false;
        lock();
        struct stat info;
        ::fstat(mFd, &info);
        const bool blank = info.st_size == 0;
        if (info.st_size < kFileSize && ::ftruncate(mFd, kFileSize) != 0)
            return false;
        ::fstat(mFd, &info);
        mSize = info.st_size;
        void* at = ::mmap(nullptr, size_t(mSize), PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
        if (at == MAP_FAILED)
            return false;
        mMap = static_cast<unsigned char*>(at);
        if (blank)
            writeFree(mMap);
        addToCount(1);
        unlock();
        return true;
    }

    void leave()
    {
        lock();
        if (intact()) {
            addToCount(-1);
            if (int32_t(getLE(mMap + mSize - 4, 4)) <= 0)
                ::unlink(mPath.c_str());
        }
        unlock();
    }

    void lock() { ::flock(mFd, LOCK_EX); }
    void unlock() { ::flock(mFd, LOCK_UN); }
    // Whether the whole mapping is backed by the file (it may be shortened).
    bool intact() const
    {
        struct stat info;
        return ::fstat(mFd, &info) == 0 && info.st_size >= mSize;
    }
    unsigned char* slot() { return mMap; }
    int fd() const { return mFd; }

private:
    void addToCount(int by)
    {
        unsigned char* count = mMap + mSize - 4;
        putLE(count, uint32_t(int32_t(getLE(count, 4)) + by), 4);
    }

    std::string mPath;
    int mFd = -1;
    unsigned char* mMap = nullptr;
    int64_t mSize = 0;
};

struct Reply
{
    uint64_t cmd;
    std::string payload;
};

struct Outgoing
{
    uint64_t cmd;
    int32_t sender;
    std::string payload;
};

} // namespace

int main()
{
    std::ios::sync_with_stdio(false);
    Mailbox box;
    if (!box.open()) {
        std::cerr << "obs peer: cannot open the mailbox: " << std::strerror(errno) << std::endl;
        return 1;
    }
    say("ready");

    std::string mode = "free";
    std::map<uint64_t, Reply> replies;
    std::deque<Outgoing> outgoing;
    bool killMid = false;
    std::string input;

    for (;;) {
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 1) > 0) {
            char buffer[65536];
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got <= 0)
                return 0;
            input.append(buffer, size_t(got));
        }
        for (size_t end; (end = input.find('\n')) != std::string::npos;) {
            std::istringstream line(input.substr(0, end));
            input.erase(0, end + 1);
            std::string verb;
            line >> verb;
            if (verb == "mode") {
                line >> mode;
                say("done mode");
            } else if (verb == "reply") {
                uint64_t forCmd = 0;
                Reply reply{0, {}};
                std::string payload;
                line >> forCmd >> reply.cmd >> payload;
                reply.payload = unhex(payload);
                replies[forCmd] = reply;
                say("done reply");
            } else if (verb == "send") {
                Outgoing record{0, 0, {}};
                std::string payload;
                line >> record.cmd >> record.sender >> payload;
                record.payload = unhex(payload);
                outgoing.push_back(record);
                say("done send");
            } else if (verb == "hold") {
                int ms = 0;
                line >> ms;
                box.lock();
                ::usleep(useconds_t(ms) * 1000);
                box.unlock();
                say("held");
            } else if (verb == "killmid") {
                killMid = true;
                say("done killmid");
            } else if (verb == "raw") {
                size_t offset = 0;
                std::string bytes;
                line >> offset >> bytes;
                bytes = unhex(bytes);
                box.lock();
                if (box.intact() && offset + bytes.size() <= size_t(kFileSize))
                    std::memcpy(box.slot() + offset, bytes.data(), bytes.size());
                box.unlock();
                say("done raw");
            } else if (verb == "shorten") {
                off_t size = 0;
                line >> size;
                if (::ftruncate(box.fd(), size) != 0)
                    std::cerr << "obs peer: shorten failed" << std::endl;
                say("done shorten");
            } else if (verb == "quit") {
                box.leave();
                say("bye");
                return 0;
            }
        }

        // One look at the slot; only a file that still backs the header.
        if (!box.intact())
            continue;
        const Header seen = readHeader(box.slot());
        const bool forUs = seen.recId == 0 && seen.cmd != 0;
        const bool free = seen.recId == 2 || seen.cmd == 0;
        if ((forUs && mode != "ignore") || (free && !outgoing.empty())) {
            box.lock();
            if (!box.intact()) {
                box.unlock();
                continue;
            }
            unsigned char* slot = box.slot();
            const Header h = readHeader(slot);
            if (h.recId == 0 && h.cmd != 0 && mode != "ignore") {
                const size_t size = (h.size >= 0 && h.size <= kDataSize - kHeader) ? size_t(h.size) : 0;
                std::ostringstream out;
                out << "take rec=" << h.recId << " cmd=" << h.cmd << " sender=" << h.sender << " ttl=" << h.ttl
                    << " size=" << h.size << " pad=" << hex(slot + 4, 4) << hex(slot + 20, 4)
                    << " payload=" << hex(slot + kHeader, size);
                say(out.str());
                const auto reply = replies.find(h.cmd);
                if (killMid) {
                    // Half an answer, then gone with the lock held.
                    const std::string payload = reply != replies.end() ? reply->second.payload : std::string(64, 'x');
                    const uint64_t cmd = reply != replies.end() ? reply->second.cmd : h.cmd;
                    writeRecord(slot, 1, 0, cmd, payload.substr(0, payload.size() / 2), int64_t(payload.size()));
                    say("killing");
                    ::raise(SIGKILL);
                }
                if (mode == "answer" && reply != replies.end()) {
                    writeRecord(slot, 1, 0, reply->second.cmd, reply->second.payload,
                                int64_t(reply->second.payload.size()));
                    say("sent " + std::to_string(reply->second.cmd));
                } else {
                    writeFree(slot);
                }
            } else if ((h.recId == 2 || h.cmd == 0) && !outgoing.empty()) {
                const Outgoing record = outgoing.front();
                outgoing.pop_front();
                writeRecord(slot, 1, record.sender, record.cmd, record.payload, int64_t(record.payload.size()));
                say("sent " + std::to_string(record.cmd));
            }
            box.unlock();
        }
    }
}
