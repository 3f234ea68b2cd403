#pragma once
// The process-wide translation table: English text as the program writes it
// -> the same text in the configured language. It lives here, below every
// other part of the controller, so that code which cannot see the documents
// (the crash handler, the cycles) still shows translated texts; the language
// document (Globalization) is only its loader.
//
// Threading: any thread may look up; writers (the language loader) take the
// exclusive lock. Lookups return copies or references that stay valid until
// the table is next changed. Real-time threads use translateInto(), which
// neither allocates nor waits for a writer.
#include <cstddef>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace rc::control {

class LanguageTable {
public:
    static constexpr std::size_t kMaxTextLength = 511;
    // A buffer that holds any text translateInto() writes.
    static constexpr std::size_t kTextBufferSize = kMaxTextLength + 1;
    using Map = std::map<std::string, std::string, std::less<>>;

    // Translation of key, else key itself; cut to its first 511 bytes.
    static std::string translate(std::string_view key);
    // Real-time form of translate(), for the 4 ms cycle: copies the
    // translation of key, else key itself, into buffer, cut to size - 1 bytes
    // (and to 511) and zero-terminated; returns buffer. It never allocates and
    // never waits: while a writer holds the table (or whenever the shared
    // lock cannot be had at once), the key is copied untranslated. key may
    // lie in buffer. A zero size leaves buffer untouched.
    static const char* translateInto(std::string_view key, char* buffer, std::size_t size) noexcept;
    template <std::size_t N>
    static const char* translateInto(std::string_view key, char (&buffer)[N]) noexcept {
        return translateInto(key, buffer, N);
    }

    // Translation of key, or the empty emptyText() when there is none.
    static const std::string& find(std::string_view key);

    static void clear();
    // Sets (or replaces) the entry key -> text.
    static void set(std::string key, std::string text);

    static Map& entries();
    static std::string& emptyText();

private:
    // Lets a test hold the writer's lock while it looks up.
    friend class LanguageTableTestAccess;
    static std::shared_mutex& mutex();
};

}  // namespace rc::control
