// A stand-in for the emulator with the guest host program inside it, for the provider's
// tests: started with the emulator's argument vector, it records that vector, opens the
// two FIFOs named by it (a guest path "d:\..." lies in the folder mounted as drive d) and
// serves the guest side of the host channel. It records the command code of each request
// it reads, one a line, in logs/standin-requests.txt.
//
// Without a script it answers as the guest host program does: "initialize" with the
// engine folder, "languages" with two languages (codes 44 and 1), "speak" with two audio
// frames whose last carries the end-of-utterance mark, the other commands with success.
// TESSERA_GUEST_SCRIPT names a file whose lines say what to do with the requests in the
// order they arrive, one line each (after the last line, the default); a line holds
// actions separated by ';':
//   default                   answer as without a script
//   reply STATUS [HEX]        answer with this status and payload
//   hold                      keep the request unanswered
//   reply-held STATUS [HEX]   answer the oldest kept request
//   frame HEX                 write a frame with this body
//   raw HEX                   write these bytes as they are
//   big-frame LENGTH          write a frame of LENGTH bytes of kind 9
//   wait-fifo PATH            wait until someone opens the FIFO PATH for writing
//   exit                      end at once
// In HEX, {id} and {code} stand for the little-endian id and command code of the request
// answered ("reply-held": the kept one).
#include "runtime/codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tessera::provider;

namespace {

struct Request {
    std::uint32_t id = 0;
    std::uint16_t code = 0;
    Bytes payload;
};

int commandsFd = -1;
int responsesFd = -1;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "guest stand-in: %s\n", message.c_str());
    std::exit(2);
}

void writeAll(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(responsesFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::exit(0);  // the provider is gone
        done += std::size_t(n);
    }
}

bool readAll(std::uint8_t* to, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(commandsFd, to + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

void reply(const Request& request, std::uint32_t status, const Bytes& payload)
{
    writeAll(frameBytes(responseBody(request.id, status, payload)));
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes audioBody(const std::vector<std::int16_t>& samples, const std::vector<std::int32_t>& marks)
{
    Bytes body{std::uint8_t(FrameKind::audio)};
    appendU16(body, kPcm16Format);
    appendU32(body, std::uint32_t(samples.size() * 2));
    for (std::int16_t sample : samples)
        appendU16(body, std::uint16_t(sample));
    appendU32(body, std::uint32_t(marks.size() * kSpeechMarkSize));
    for (std::int32_t value : marks) {
        appendU32(body, 0);
        appendU32(body, 0);
        appendU32(body, std::uint32_t(value));
    }
    return body;
}

void answerByDefault(const Request& request)
{
    switch (request.code) {
    case 1:
        if (request.payload != initializePayload())
            return reply(request, 1, text("Unexpected engine folder"));
        return reply(request, 0, {});
    case 7: {
        Bytes list;
        appendU32(list, 2);
        for (auto [code, name] :
             {std::pair<std::uint32_t, const char*>{44, "English (UK)"}, {1, "English (US)"}}) {
            appendU32(list, code);
            appendU32(list, std::uint32_t(std::strlen(name)));
            list.insert(list.end(), name, name + std::strlen(name));
        }
        return reply(request, 0, list);
    }
    case 2: {
        reply(request, 0, {});
        std::vector<std::int16_t> first, last;
        for (int i = 0; i < 100; ++i)
            first.push_back(std::int16_t(i * 10 - 500));
        for (int i = 0; i < 50; ++i)
            last.push_back(std::int16_t(1000 + i));
        writeAll(frameBytes(audioBody(first, {})));
        writeAll(frameBytes(audioBody(last, {7, std::int32_t(0x80000000u)})));
        return;
    }
    case 10:
        if (request.payload.size() != 20)
            return reply(request, 1, text("Voice attributes need 20 bytes"));
        return reply(request, 0, {});
    case 3:
    case 4:
        return reply(request, 0, {});
    default:
        return reply(request, 1, text("Unknown command " + std::to_string(request.code)));
    }
}

std::string littleEndianHex(std::uint32_t value, int bytes)
{
    std::string hex;
    char pair[3];
    for (int i = 0; i < bytes; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", unsigned(value >> (8 * i)) & 0xFF);
        hex += pair;
    }
    return hex;
}

Bytes hexBytes(std::string hex, const Request& request)
{
    for (auto [name, value] :
         {std::pair<std::string, std::string>{"{id}", littleEndianHex(request.id, 4)},
          {"{code}", littleEndianHex(request.code, 2)}})
        for (std::size_t at; (at = hex.find(name)) != std::string::npos;)
            hex.replace(at, name.size(), value);
    if (hex.size() % 2)
        fail("odd hex text " + hex);
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::deque<Request> held;

void act(const std::string& action, const Request& request)
{
    std::istringstream in(action);
    std::string verb, argument, hex;
    in >> verb;
    if (verb.empty() || verb == "default") {
        answerByDefault(request);
    } else if (verb == "reply" || verb == "reply-held") {
        Request target = request;
        if (verb == "reply-held") {
            if (held.empty())
                fail("no request is kept");
            target = held.front();
            held.pop_front();
        }
        std::uint32_t status = 0;
        in >> status >> hex;
        reply(target, status, hexBytes(hex, target));
    } else if (verb == "hold") {
        held.push_back(request);
    } else if (verb == "frame" || verb == "raw") {
        in >> hex;
        Bytes bytes = hexBytes(hex, request);
        writeAll(verb == "frame" ? frameBytes(bytes) : bytes);
    } else if (verb == "big-frame") {
        std::uint32_t length = 0;
        in >> length;
        Bytes frame;
        appendU32(frame, length);
        frame.resize(4 + std::size_t(length));
        frame[4] = 9;
        writeAll(frame);
    } else if (verb == "wait-fifo") {
        in >> argument;
        int fd = ::open(argument.c_str(), O_RDONLY);
        if (fd >= 0)
            ::close(fd);
    } else if (verb == "exit") {
        std::exit(0);
    } else {
        fail("unknown action " + verb);
    }
}

// "d:\ipc-7\commands" in the folder mounted as d.
std::string hostPath(const std::string& guest, const std::string& driveD)
{
    if (guest.size() < 3 || (guest[0] != 'd' && guest[0] != 'D') || guest.compare(1, 2, ":\\"))
        fail("not a path on drive d: " + guest);
    std::string path = driveD;
    for (char c : guest.substr(2))
        path += c == '\\' ? '/' : c;
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    // A stand-in left behind by a broken test does not outlive it by much.
    ::alarm(300);
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() != 17 || args[1] != "-root" || args[3] != "-zip" || args[5] != "-mount_drive" ||
        args[8] != "-novideo" || args[11] != "--pipe-input" || args[13] != "--pipe-output" ||
        args[15] != "--log-dir")
        fail("unexpected argument vector");
    const std::string driveD = args[6];
    {
        std::ofstream record(driveD + "/logs/standin-args.txt");
        for (std::size_t i = 1; i < args.size(); ++i)
            record << args[i] << '\n';
        for (const char* name : {"SDL_AUDIODRIVER", "SDL_VIDEODRIVER"}) {
            const char* value = std::getenv(name);
            record << name << '=' << (value ? value : "") << '\n';
        }
    }
    commandsFd = ::open(hostPath(args[12], driveD).c_str(), O_RDONLY | O_CLOEXEC);
    responsesFd = ::open(hostPath(args[14], driveD).c_str(), O_WRONLY | O_CLOEXEC);
    if (commandsFd < 0 || responsesFd < 0)
        fail("cannot open the FIFOs: " + std::string(std::strerror(errno)));

    std::vector<std::string> script;
    if (const char* path = std::getenv("TESSERA_GUEST_SCRIPT")) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            script.push_back(line);
    }
    for (std::size_t served = 0;; ++served) {
        std::uint8_t header[4];
        if (!readAll(header, 4))
            return 0;
        Bytes body(readU32(header));
        if (!readAll(body.data(), body.size()))
            return 0;
        if (body.size() < 7 || body[0] != 1)
            fail("bad request frame");
        Request request{readU32(&body[1]), readU16(&body[5]), Bytes(body.begin() + 7, body.end())};
        {
            // The command codes in arrival order, for the tests of request order.
            std::ofstream record(driveD + "/logs/standin-requests.txt", std::ios::app);
            record << request.code << '\n';
        }
        if (served >= script.size() || script[served].empty()) {
            answerByDefault(request);
            continue;
        }
        std::istringstream line(script[served]);
        for (std::string action; std::getline(line, action, ';');)
            act(action, request);
    }
}
