#pragma once
// The process-wide translation table: English text as the program writes it
// -> the same text in the configured language. It lives here, below every
// other part of the controller, so that code which cannot see the documents
// (the crash handler, the cycles) still shows translated texts; the language
// document (Globalization) is only its loader.
//
// Threading: any thread may look up; writers (the language loader) take the
// exclusive lock. Lookups return copies or references that stay valid until
// the table is next changed.
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace rc::control {

class LanguageTable {
public:
    static constexpr std::size_t kMaxTextLength = 511;
    using Map = std::map<std::string, std::string, std::less<>>;

    // Translation of key, else key itself; cut to its first 511 bytes.
    static std::string translate(std::string_view key);
    // Translation of key, or the empty emptyText() when there is none.
    static const std::string& find(std::string_view key);

    static void clear();
    // Sets (or replaces) the entry key -> text.
    static void set(std::string key, std::string text);

    static Map& entries();
    static std::string& emptyText();

private:
    static std::shared_mutex& mutex();
};

}  // namespace rc::control
