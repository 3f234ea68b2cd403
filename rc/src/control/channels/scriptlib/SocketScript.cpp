/*
 * Opens, reads and writes named sockets for script calls. Reads and writes take their arguments
 * first, then findTransport turns the name into a transport; an unknown name gives the script
 * false, and a socket that may not be used raises an error. Reads poll: they take what the receive
 * buffer holds, test whether it is enough, and sleep one step in waitStep, which lets the
 * interpreter go meanwhile. Attempts are counted from the timeout, and a read that runs out of
 * them returns what its form allows, from partial data to an empty table or string.
 */
#include "control/channels/scriptlib/SocketScript.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/channels/remote/recipe/Transport.h"
#include "control/channels/remote/socket/TCPServerManagement.h"
#include "control/channels/remote/socket/TCPServerNode.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDefaultName = "socket1";
constexpr lua_Integer kDefaultTimeoutMs = 3000;
constexpr lua_Integer kMaxTimeoutMs = 60000;
// Text and number reads wait in steps of 100 ms, the byte-list reads in steps of 10 ms; the
// integer pair below holds the same values for counting attempts and has to change with them.
constexpr std::chrono::milliseconds kStep{100};
constexpr std::chrono::milliseconds kByteStep{10};
constexpr lua_Integer kStepMs = 100;
constexpr lua_Integer kByteStepMs = 10;
constexpr int kNumberBytes = 4;
constexpr lua_Integer kMaxNumberBytes = 65535;
constexpr lua_Integer kMaxByteCount = 65536;
constexpr std::size_t kFrameBytes = 256;
constexpr int kTextChunk = 255;
constexpr const char* kChannelMismatch = "Channel mismatch";
constexpr const char* kSocketWithRecipe = "socket with recipe";
constexpr const char* kHeadTailEmpty = "Head and tail length can not be 0";
constexpr const char* kHeadEmpty = "Head length can not be 0";

int given(lua_State* state) { return lua_gettop(state); }

// A number argument in the interpreter's integer conversion (a fraction
// gives 0).
lua_Integer integerArg(lua_State* state, int pos) {
    return readOrRefuse(state, [pos](ScriptArgs& args) {
        return script_args::integer(args, {pos, "value", ArgSchema::Kind::Number, ""});
    });
}

std::string stringArg(lua_State* state, int pos) {
    // The type check keeps numbers out, which lua_tolstring would convert in place. The copy is
    // made by length, so zero bytes inside the string survive.
    luaL_checktype(state, pos, LUA_TSTRING);
    std::size_t n = 0;
    const char* s = lua_tolstring(state, pos, &n);
    return std::string(s, n);
}

// The default covers only an argument that is left out; a nil in its place fails the type check.
std::string nameArg(lua_State* state, int pos) { return given(state) >= pos ? stringArg(state, pos) : kDefaultName; }

// The caller says whether the argument is there, because its position differs between the forms. A
// given one must lie in 0 to 60000 ms.
lua_Integer timeoutArg(lua_State* state, int pos, bool present) {
    if (!present) return kDefaultTimeoutMs;
    return readOrRefuse(state, [pos](ScriptArgs& args) {
        return script_args::integer(args, {pos, "timeout", ArgSchema::Kind::Number, "ms", ArgSchema::Range::kClosed,
                                           0.0, static_cast<double>(kMaxTimeoutMs)});
    });
}

// The waiting step: the interpreter is free for the step, then the line
// hook serves what the program was asked (a stop ends the call here).
void waitStep(lua_State* state, std::chrono::milliseconds step) {
    {
        // The inner block ends the release before transfer_ownership runs, as that call works on
        // the interpreter again.
        InterpreterRelease release(state);
        RTT::os::Clock::sleepFor(step);
    }
    transfer_ownership(state);
}

// The transport of the named client or server socket. Nothing when neither
// manager holds the name; a socket the functions may not use raises.
std::optional<std::shared_ptr<FlowTransport>> findTransport(lua_State* state, const std::string& name) {
    std::shared_ptr<FlowTransport> transport;
    int index = -1;
    // Client sockets are asked first, so a client hides a server socket of the same name.
    if (TransportManagement::SocketNode* node = TransportManagement::getInstance()->findSocket(name, index)) {
        transport = node->getFlowTransport();
    } else if (TCPServerNode* server = TCPServerManagement::getInstance()->findServerSocket(name, index)) {
        transport = server->getFlowTransport();
    } else {
        return std::nullopt;
    }
    // Both refusals are thrown inside readOrRefuse, so that they reach the script as errors. The
    // missing transport is tested first because the recipe check dereferences it.
    readOrRefuse(state, [&transport](ScriptArgs&) {
        if (!transport) refuseCall(0, kChannelMismatch);
        if (!transport->getRecipeFile().empty()) refuseCall(0, kSocketWithRecipe);
    });
    return transport;
}

int pushFalse(lua_State* state) {
    lua_pushboolean(state, 0);
    return 1;
}

// ---- wire forms ----

void appendFloat(Bytes& out, float value) {
    // The float's bits are copied and sent low byte first through shifts, so the order does not
    // depend on the host: 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < kNumberBytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

float floatAt(const Bytes& in, std::size_t at) {
    std::uint32_t bits = 0;
    for (int i = 0; i < kNumberBytes; ++i)
        bits |= static_cast<std::uint32_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An element of a byte list: truncated toward zero, its low 8 bits.
std::uint8_t byteOf(double v) {
    // Infinity and NaN have no remainder to cast, so they become 0.
    if (!std::isfinite(v)) return 0;
    // 300.7 is cut to 300 and leaves 44; -1 leaves a remainder of -1, which the next line lifts to
    // 255.
    double r = std::fmod(std::trunc(v), 256.0);
    if (r < 0) r += 256.0;
    return static_cast<std::uint8_t>(r);
}

// The table at pos as a byte list; every element must be a number.
Bytes byteList(lua_State* state, int pos) {
    Bytes out;
    const lua_Integer n = luaL_len(state, pos);
    for (lua_Integer i = 1; i <= n; ++i) {
        // The element's own type counts, so the string "12" is refused, and so is a nil within the
        // length.
        if (lua_rawgeti(state, pos, i) != LUA_TNUMBER) {
            lua_pop(state, 1);
            luaL_argerror(state, pos, "number expected in the byte list");
        }
        out.push_back(byteOf(lua_tonumber(state, -1)));
        lua_pop(state, 1);
    }
    return out;
}

// A received chunk as text: its bytes up to the first zero byte.
void appendText(std::string& text, const Bytes& chunk) {
    // Without a zero byte the whole chunk is added. With one, the rest of this chunk is left out,
    // but later chunks are added again.
    const auto end = std::find(chunk.begin(), chunk.end(), std::uint8_t{0});
    text.append(chunk.begin(), end);
}

void pushByteTable(lua_State* state, const Bytes& bytes, std::size_t n) {
    // The size is only a hint for allocation, capped at 1048576 entries. The callers keep n within
    // bytes.size(), which the loop relies on.
    lua_createtable(state, static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
    for (std::size_t i = 0; i < n; ++i) {
        lua_pushinteger(state, bytes[i]);
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
}

// At most n bytes from the front of the receive buffer, appended to `into`.
void takeBytes(FlowTransport& transport, int n, Bytes& into) {
    if (n <= 0) return;
    int got = 0;
    if (std::optional<Bytes> chunk = transport.readRawData(n, got, true))
        into.insert(into.end(), chunk->begin(), chunk->end());
}

// At least one attempt, so that a timeout of 0 or 50 still looks at the buffer once. 3000 ms in
// steps of 100 give 30 attempts with 29 waits between them.
lua_Integer attemptsOf(lua_Integer timeoutMs, lua_Integer stepMs) {
    return std::max<lua_Integer>(1, timeoutMs / stepMs);
}

// ---- socket_read_byte_list's forms ----

lua_Integer byteCountArg(lua_State* state, int pos) {
    return readOrRefuse(state, [pos](ScriptArgs& args) {
        const double v = std::trunc(args.checkNumber(pos));
        // Written as a negated range so that NaN, which fails each comparison, is refused too.
        // Truncation comes first: 0.9 becomes 0 and is refused, 65536.5 is accepted as 65536.
        if (!(v >= 1 && v <= static_cast<double>(kMaxByteCount))) refuseCall(pos, script_text::kParameterMismatch);
        return static_cast<lua_Integer>(v);
    });
}

int readByteCount(lua_State* state) {
    const lua_Integer count = byteCountArg(state, 1);
    const std::string name = nameArg(state, 2);
    const lua_Integer timeout = timeoutArg(state, 3, given(state) > 2);
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    Bytes received;
    // One attempt more than there are steps: 3000 ms give 301 attempts with 300 waits, and a
    // timeout of 0 still reads once.
    const lua_Integer attempts = timeout / kByteStepMs + 1;
    for (lua_Integer a = 0; a < attempts; ++a) {
        // Only the missing bytes are asked for, so what follows them stays in the buffer for the
        // next read.
        takeBytes(**transport, static_cast<int>(count - static_cast<lua_Integer>(received.size())), received);
        if (static_cast<lua_Integer>(received.size()) >= count) break;
        if (a + 1 < attempts) waitStep(state, kByteStep);
    }
    // After a timeout the bytes received so far are returned, so the script has to compare the
    // length with its count.
    pushByteTable(state, received, std::min<std::size_t>(received.size(), static_cast<std::size_t>(count)));
    return 1;
}

int readByteHeadTail(lua_State* state) {
    const auto [head, tail] = readOrRefuse(state, [state](ScriptArgs&) {
        Bytes h = byteList(state, 1);
        Bytes t = byteList(state, 2);
        if (h.empty() || t.empty()) refuseCall(0, kHeadTailEmpty);
        return std::make_pair(std::move(h), std::move(t));
    });
    const std::string name = stringArg(state, 3);
    const lua_Integer timeout = timeoutArg(state, 4, true);
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    const lua_Integer attempts = timeout / kByteStepMs + 1;
    for (lua_Integer a = 0; a < attempts; ++a) {
        int got = 0;
        std::optional<Bytes> body = (*transport)->readRawData(head.data(), static_cast<int>(head.size()), tail.data(),
                                                              static_cast<int>(tail.size()), got);
        if (body) {
            pushByteTable(state, *body, body->size());
            return 1;
        }
        if (a + 1 < attempts) waitStep(state, kByteStep);
    }
    // An empty table reports the timeout; false is kept for a name that is not known.
    lua_newtable(state);
    return 1;
}

int readByteHeadCount(lua_State* state) {
    const Bytes head = readOrRefuse(state, [state](ScriptArgs&) {
        Bytes h = byteList(state, 1);
        if (h.empty()) refuseCall(0, kHeadEmpty);
        return h;
    });
    const lua_Integer count = byteCountArg(state, 2);
    const std::string name = stringArg(state, 3);
    const lua_Integer timeout = timeoutArg(state, 4, true);
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    Bytes received;
    // Switches the loop from searching to collecting. Once the head has matched, later rounds take
    // plain bytes, as asking for the head again would wait for a second one.
    bool headFound = false;
    const lua_Integer attempts = timeout / kByteStepMs + 1;
    for (lua_Integer a = 0; a < attempts; ++a) {
        const int missing = static_cast<int>(count - static_cast<lua_Integer>(received.size()));
        if (!headFound) {
            int got = 0;
            if (std::optional<Bytes> body =
                    (*transport)->readRawData(head.data(), static_cast<int>(head.size()), missing, got)) {
                headFound = true;
                received.insert(received.end(), body->begin(), body->end());
            }
        } else {
            takeBytes(**transport, missing, received);
        }
        if (headFound && static_cast<lua_Integer>(received.size()) >= count) break;
        if (a + 1 < attempts) waitStep(state, kByteStep);
    }
    // No head in time gives an empty table, a head with too few bytes after it a shorter one.
    pushByteTable(state, received, std::min<std::size_t>(received.size(), static_cast<std::size_t>(count)));
    return 1;
}

// A call that fits no form: the socket is looked up and nothing is read.
int readByteNoForm(lua_State* state) {
    std::string name = kDefaultName;
    if (given(state) >= 2) {
        name = stringArg(state, 1);
        if (given(state) > 2) (void)timeoutArg(state, 2, true);
    }
    // The lookup still matters: false for an unknown name, an error for a socket that may not be
    // used, an empty table otherwise.
    if (!findTransport(state, name)) return pushFalse(state);
    lua_newtable(state);
    return 1;
}

// ---- socket_read_string's two ways ----

struct TextRead {
    std::size_t length;
    std::string prefix;
    std::string suffix;
    lua_Integer timeout;
};

std::string readAfterPrefix(lua_State* state, FlowTransport& transport, const TextRead& r) {
    std::string text;
    const lua_Integer attempts = attemptsOf(r.timeout, kStepMs);
    for (lua_Integer a = 0; a < attempts; ++a) {
        Bytes chunk;
        takeBytes(transport, kTextChunk, chunk);
        appendText(text, chunk);
        // The search covers the whole text collected so far, because a prefix may be split over
        // two chunks.
        const std::size_t p = text.find(r.prefix);
        if (p != std::string::npos) {
            // With the prefix "A:" and the suffix ";", the text "xA:12;" gives a body start of 3
            // and a suffix at 5, so "12" is returned.
            const std::size_t body = p + r.prefix.size();
            if (!r.suffix.empty()) {
                // Only the suffix's first occurrence counts, and only after the prefix.
                const std::size_t s = text.find(r.suffix);
                if (s != std::string::npos && s >= body) return text.substr(body, s - body);
            } else if (text.size() - body >= r.length) {
                return text.substr(body, r.length);
            }
        }
        if (a + 1 < attempts) waitStep(state, kStep);
    }
    // A timeout gives an empty string even if part of the text has come, unlike readWithoutPrefix.
    return std::string();
}

std::string readWithoutPrefix(lua_State* state, FlowTransport& transport, const TextRead& r) {
    if (r.length == 0) return std::string();
    std::string text;
    std::size_t received = 0;
    const lua_Integer attempts = attemptsOf(r.timeout, kStepMs);
    // The limit counts raw bytes, not the text: appendText may leave out bytes after a zero, and
    // these still use up the length.
    for (lua_Integer a = 0; a < attempts && received < r.length; ++a) {
        // Without a suffix only the missing bytes are asked for, so nothing
        // past the text returned is taken from the socket.
        const std::size_t ask = r.suffix.empty() ? r.length - received : r.length;
        Bytes chunk;
        takeBytes(transport, static_cast<int>(ask), chunk);
        received += chunk.size();
        appendText(text, chunk);
        if (!r.suffix.empty()) {
            const std::size_t s = text.find(r.suffix);
            // The suffix itself is not part of the result; one at position 0 gives an empty
            // string.
            if (s != std::string::npos) return text.substr(0, std::min<std::size_t>(s, kTextChunk));
        } else if (text.size() >= r.length) {
            return text.substr(0, r.length);
        }
        if (a + 1 < attempts && received < r.length) waitStep(state, kStep);
    }
    // Reached when time or length has run out; the text so far is returned, also when a wanted
    // suffix was not found.
    return text;
}

}  // namespace

int socket_open(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 2, 1);
    const std::string address = stringArg(state, 1);
    const lua_Integer port = integerArg(state, 2);
    const std::string name = nameArg(state, 3);
    const lua_Integer timeout = timeoutArg(state, 4, given(state) >= 4);
    TransportManagement* manager = TransportManagement::getInstance();
    if (!manager->createSocket(name, address, static_cast<unsigned int>(port), true)) return pushFalse(state);
    // Each round waits before it asks for the connection, so 3000 ms allow 30 questions, the first
    // after about 100 ms.
    for (lua_Integer a = 0; a < timeout / kStepMs; ++a) {
        waitStep(state, kStep);
        if (manager->socketIsConnected(name)) {
            lua_pushboolean(state, 1);
            return 1;
        }
    }
    return pushFalse(state);
}

int socket_close(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    TransportManagement::getInstance()->closeSocket(nameArg(state, 1));
    return 0;
}

int socket_write(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 1, 1);
    Bytes bytes;
    const int kind = lua_type(state, 1);
    if (kind == LUA_TTABLE) {
        const lua_Integer n = luaL_len(state, 1);
        for (lua_Integer i = 1; i <= n; ++i) {
            if (lua_rawgeti(state, 1, i) != LUA_TNUMBER) {
                lua_pop(state, 1);
                luaL_argerror(state, 1, "number expected in the number list");
            }
            appendFloat(bytes, static_cast<float>(lua_tonumber(state, -1)));
            lua_pop(state, 1);
        }
    } else if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        std::size_t n = 0;
        // A number is sent as its Lua text, so 12 goes out as the characters 1 and 2.
        const char* text = lua_tolstring(state, 1, &n);
        // Sending stops before the first zero byte. strlen cannot run past the end, since Lua puts
        // a zero after its strings.
        const std::size_t length = std::strlen(text) < n ? std::strlen(text) : n;
        bytes.assign(text, text + length);
    } else {
        return pushFalse(state);
    }
    const std::string name = nameArg(state, 2);
    if (given(state) > 2) luaL_checktype(state, 3, LUA_TNUMBER);
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    lua_pushboolean(state, (*transport)->writeRawData(bytes.data(), static_cast<int>(bytes.size())) == 0 ? 1 : 0);
    return 1;
}

int socket_write_byte_list(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const int n = given(state);
    // The data, then up to a head and a tail, each a byte list.
    struct Lists {
        Bytes data;
        Bytes head;
        Bytes tail;
        int tables = 0;
    };
    const Lists lists = readOrRefuse(state, [state, n](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        if (lua_type(state, 1) != LUA_TTABLE) refuseCall(1, script_text::kParameterMismatch);
        auto scalar = [&](int pos) {
            return lua_type(state, pos) == LUA_TSTRING || lua_type(state, pos) == LUA_TNUMBER;
        };
        auto table = [&](int pos) { return lua_type(state, pos) == LUA_TTABLE; };
        Lists l;
        // Counts the leading tables: ({1,2}, "s") has one, ({1,2}, {9}, 500) has two, and three
        // tables in a row make three. Any other mix is refused.
        if (n == 1 || scalar(2))
            l.tables = 1;
        else if (table(2) && (n == 2 || scalar(3)))
            l.tables = 2;
        else if (table(2) && table(3))
            l.tables = 3;
        else
            refuseCall(1, script_text::kParameterMismatch);
        l.data = byteList(state, 1);
        if (l.tables >= 2) l.head = byteList(state, 2);
        if (l.tables >= 3) l.tail = byteList(state, 3);
        // The frame buffer holds 256 bytes: a longer frame is refused whole
        // rather than sent cut.
        if (l.head.size() + l.data.size() + l.tail.size() > kFrameBytes)
            refuseCall(1, script_text::kParameterMismatch);
        return l;
    });
    const Bytes& data = lists.data;
    const Bytes& head = lists.head;
    const Bytes& tail = lists.tail;
    int next = lists.tables + 1;
    std::string name = kDefaultName;
    // A string that reads as a number, such as "500", is not taken as the name; it stays in place
    // and fails the number check below.
    if (n >= next && lua_type(state, next) == LUA_TSTRING && lua_isnumber(state, next) == 0) {
        name = stringArg(state, next);
        ++next;
    }
    if (n >= next) luaL_checktype(state, next, LUA_TNUMBER);
    Bytes frame;
    frame.reserve(kFrameBytes);
    // The script gives data, head, tail; the wire gets head, data, tail. Data {1,2}, head {9} and
    // tail {8} go out as 9 1 2 8.
    frame.insert(frame.end(), head.begin(), head.end());
    frame.insert(frame.end(), data.begin(), data.end());
    frame.insert(frame.end(), tail.begin(), tail.end());
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    lua_pushboolean(state, (*transport)->writeRawData(frame.data(), static_cast<int>(frame.size())) == 0 ? 1 : 0);
    return 1;
}

int socket_read_num(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    requireArgs(state, 1, 1);
    const lua_Integer count = integerArg(state, 1);
    const std::string name = nameArg(state, 2);
    const lua_Integer timeout = timeoutArg(state, 3, given(state) >= 3);
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    lua_newtable(state);
    // A count outside 1 to 16383 (65535 / 4) gives the empty table already pushed, without reading
    // the socket or waiting.
    if (count <= 0 || count > kMaxNumberBytes / kNumberBytes) return 1;
    const std::size_t wanted = static_cast<std::size_t>(count) * kNumberBytes;
    Bytes received;
    const lua_Integer attempts = attemptsOf(timeout, kStepMs);
    for (lua_Integer a = 0; a < attempts; ++a) {
        takeBytes(**transport, static_cast<int>(wanted - received.size()), received);
        if (received.size() >= wanted) break;
        if (a + 1 < attempts) waitStep(state, kStep);
    }
    // Only complete numbers are returned: 10 bytes received at the timeout give two, and the last
    // two bytes are left out.
    const std::size_t numbers = received.size() / kNumberBytes;
    for (std::size_t i = 0; i < numbers; ++i) {
        lua_pushnumber(state, static_cast<lua_Number>(floatAt(received, i * kNumberBytes)));
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int socket_read_byte_list(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const int n = given(state);
    requireArgs(state, 1, 1);
    if (lua_type(state, 1) == LUA_TNUMBER) return readByteCount(state);
    if (lua_type(state, 1) == LUA_TTABLE && n >= 2 && lua_type(state, 2) == LUA_TTABLE) return readByteHeadTail(state);
    if (lua_type(state, 1) == LUA_TTABLE && n >= 2 && lua_type(state, 2) == LUA_TNUMBER)
        return readByteHeadCount(state);
    return readByteNoForm(state);
}

int socket_read_string(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const int n = given(state);
    requireArgs(state, 1, 1);
    TextRead r;
    const lua_Integer length = integerArg(state, 1);
    // A negative length means the most, the same as one above 255.
    r.length =
        length < 0 || length > kTextChunk ? static_cast<std::size_t>(kTextChunk) : static_cast<std::size_t>(length);
    // An empty string counts as no prefix, so a script can pass "" to reach the later arguments.
    r.prefix = n >= 2 ? stringArg(state, 2) : std::string();
    r.suffix = n >= 3 ? stringArg(state, 3) : std::string();
    const std::string name = nameArg(state, 4);
    r.timeout = timeoutArg(state, 5, n >= 5);
    // With a suffix the script's own length is set aside, because the suffix decides where the
    // text ends.
    if (!r.suffix.empty()) r.length = kTextChunk;
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    const std::string text =
        r.prefix.empty() ? readWithoutPrefix(state, **transport, r) : readAfterPrefix(state, **transport, r);
    lua_pushlstring(state, text.data(), text.size());
    return 1;
}

int socket_read_str_num(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string name = nameArg(state, 1);
    const lua_Integer timeout = timeoutArg(state, 2, given(state) >= 2);
    const auto transport = findTransport(state, name);
    if (!transport) return pushFalse(state);
    std::string text;
    std::optional<std::string> taken;
    const lua_Integer attempts = attemptsOf(timeout, kStepMs);
    for (lua_Integer a = 0; a < attempts && !taken; ++a) {
        Bytes chunk;
        takeBytes(**transport, kTextChunk, chunk);
        appendText(text, chunk);
        // Both searches take the first match in all the text so far: "x(1.5,2)" gives the inner
        // text "1.5,2".
        const std::size_t open = text.find('(');
        const std::size_t close = text.find(')');
        if (open != std::string::npos && close != std::string::npos && close > open)
            taken = text.substr(open + 1, close - open - 1);
        else if (a + 1 < attempts)
            waitStep(state, kStep);
    }
    lua_newtable(state);
    if (!taken) return 1;
    lua_Integer key = 1;
    std::size_t from = 0;
    // Splits at commas, the last field having none after it. A field without a number counts as 0,
    // so "1,,x" gives 1, 0, 0 and empty brackets give a single 0.
    for (;;) {
        const std::size_t comma = taken->find(',', from);
        const std::string field = taken->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        lua_pushnumber(state, std::strtod(field.c_str(), nullptr));
        lua_rawseti(state, -2, key++);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return 1;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerSocketScript() {
    // Script sockets.
    SysFunRegistry::add({
        {"socket_open", socket_open},
        {"socket_write", socket_write},
        {"socket_read_string", socket_read_string},
        {"socket_read_str_num", socket_read_str_num},
        {"socket_read_num", socket_read_num},
        {"socket_write_byte_list", socket_write_byte_list},
        {"socket_read_byte_list", socket_read_byte_list},
        {"socket_close", socket_close},
    });
}

}  // namespace rc::control
