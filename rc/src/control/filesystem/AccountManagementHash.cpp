// The stored form of a password and the administrator fallback setting.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "control/filesystem/AccountManagement.h"
#include "control/filesystem/FsDetail.h"

namespace rc::control {

namespace {

constexpr char kPrefix[] = "$pbkdf2-sha256$";
// The size less the terminating zero, so 15 characters are compared and skipped.
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;  // one SHA-256 block
constexpr std::size_t kMaxIterationDigits = 8;
constexpr mode_t kPrivateMode = 0600;

constexpr char kHexDigits[] = "0123456789abcdef";

// 0: kIterations; set only by tests (one relaxed load per hash otherwise).
std::atomic<std::uint32_t> g_test_iterations{0};

// Writes two lower-case digits per byte, high half first, so 0xAF becomes "af"; fromHex reads back
// exactly this spelling.
std::string toHex(const unsigned char* bytes, std::size_t n) {
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHexDigits[bytes[i] >> 4]);
        out.push_back(kHexDigits[bytes[i] & 0xF]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not a stored form: the layout is exact
}

// The caller must have made sure that 2 * n characters follow pos, since nothing here checks the
// length. On false, out may already be partly written.
bool fromHex(const std::string& text, std::size_t pos, std::size_t n, unsigned char* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = hexValue(text[pos + 2 * i]);
        const int lo = hexValue(text[pos + 2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

struct Parsed {
    std::uint32_t iterations = 0;
    unsigned char salt[kSaltBytes] = {};
    unsigned char hash[kHashBytes] = {};
};

// Accepts exactly what hashPassword writes. On false, p may be partly filled and must not be used.
bool parse(const std::string& text, Parsed& p) {
    if (text.compare(0, kPrefixLength, kPrefix) != 0) return false;
    const std::size_t start = kPrefixLength;
    std::size_t pos = start;
    std::uint64_t iterations = 0;
    // Stops after a ninth digit at the latest, so the sum cannot overflow and an overlong count is
    // still told apart from one of eight digits.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start <= kMaxIterationDigits) {
        iterations = iterations * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        ++pos;
    }
    // One spelling per count: no leading zero, no zero count.
    if (pos == start || pos - start > kMaxIterationDigits || text[start] == '0') return false;
    if (iterations > AccountManagement::kMaxIterations) return false;
    // "$" salt "$" hash, and nothing after it.
    if (text.size() != pos + 1 + 2 * kSaltBytes + 1 + 2 * kHashBytes) return false;
    // The exact length was checked first, so these fixed positions exist. With a six-digit count
    // pos is 21: the salt takes 22 to 53, the second "$" stands at 54, the hash takes 55 to 118,
    // and the text is 119 long.
    if (text[pos] != '$' || text[pos + 1 + 2 * kSaltBytes] != '$') return false;
    if (!fromHex(text, pos + 1, kSaltBytes, p.salt)) return false;
    if (!fromHex(text, pos + 2 + 2 * kSaltBytes, kHashBytes, p.hash)) return false;
    p.iterations = static_cast<std::uint32_t>(iterations);
    return true;
}

bool derive(const std::string& password, const unsigned char* salt, std::uint32_t iterations, unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(kSaltBytes),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(kHashBytes), out) == 1;
}

}  // namespace

// Judges the layout alone; whether any password matches the hash is not known from it.
bool AccountManagement::isStoredForm(const std::string& text) {
    Parsed p;
    return parse(text, p);
}

// Draws a new salt on each call, so the same password gives a different text every time and two
// results cannot be compared; use verifyPassword. Returns an empty string when no salt or hash
// could be made.
std::string AccountManagement::hashPassword(const std::string& password) {
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    const std::uint32_t set = g_test_iterations.load(std::memory_order_relaxed);
    const std::uint32_t iterations = set != 0 ? set : kIterations;
    if (RAND_bytes(salt, static_cast<int>(kSaltBytes)) != 1) return {};
    if (!derive(password, salt, iterations, hash)) return {};
    return kPrefix + std::to_string(iterations) + "$" + toHex(salt, kSaltBytes) + "$" + toHex(hash, kHashBytes);
}

void AccountManagement::setIterationsForTest(std::uint32_t iterations) {
    // A count a stored form could not carry would make hashes nothing verifies.
    g_test_iterations.store(iterations <= kMaxIterations ? iterations : kMaxIterations, std::memory_order_relaxed);
}

// Repeats the derivation with the salt and count held in the stored text, not the current
// kIterations, so hashes made with another count still verify. An empty or malformed stored form
// matches no password.
bool AccountManagement::verifyPassword(const std::string& password, const std::string& stored) {
    Parsed p;
    if (!parse(stored, p)) return false;
    unsigned char hash[kHashBytes];
    if (!derive(password, p.salt, p.iterations, hash)) return false;
    // Takes the same time wherever the first difference lies, which an ordinary memcmp does not
    // promise.
    return CRYPTO_memcmp(hash, p.hash, kHashBytes) == 0;
}

void AccountManagement::setFallbackPassword(const std::string& password) {
    std::string stored;
    // Text already in stored form is taken as the hash itself, not hashed again. The slow
    // derivation runs before the lock is taken, so other users of domMutex do not wait for it.
    if (!password.empty()) stored = isStoredForm(password) ? password : hashPassword(password);
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // A hash that could not be made disables the fallback rather than
    // letting an empty stored form stand for a password.
    m_fallback = stored;
}

bool AccountManagement::fallbackEnabled() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return !m_fallback.empty();
}

// Uses the first line of the file. A file that is missing or starts with an empty line disables
// the fallback and returns 0.
int AccountManagement::readFallbackFile(const std::string& path) {
    std::string value;
    {
        std::ifstream in(path, std::ios::binary);
        if (in.is_open()) std::getline(in, value);
    }
    // getline drops only the line feed, so a CRLF file would otherwise leave a carriage return in
    // the password.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    setFallbackPassword(value);
    if (value.empty() || isStoredForm(value)) return 0;

    std::string stored;
    {
        // Takes the hash just made instead of hashing again, which would draw another salt and put
        // a different text on disk than in memory.
        std::lock_guard<std::recursive_mutex> lock(domMutex());
        stored = m_fallback;
    }
    // No hash could be made, so the file keeps its content and a later read can try again.
    if (stored.empty()) return 0;
    // The typed text must not stay on disk.
    if (fsdetail::writeFileAtomic(path, stored + "\n", kPrivateMode, true) != 0) {
        // Only the rewrite failed here; the new fallback is already in force in memory.
        return static_cast<int>(fsdetail::raiseFileError(2821, "Save file error", fsdetail::lastOf(path)));
    }
    return 0;
}

}  // namespace rc::control
