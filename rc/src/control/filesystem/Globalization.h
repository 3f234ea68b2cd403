#pragma once
// Translation of user-visible texts. The program writes every such text in
// English; T() returns it in the configured language, or the English text
// itself when the loaded language file has no entry for it. A Globalization
// object is only the loader of a language file; the table is process-wide
// (LanguageTable) and outlives it.
#include <map>
#include <string>
#include <string_view>

#include "control/base/LanguageTable.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Globalization : public SerializeInterface {
public:
    static constexpr std::size_t kMaxTextLength = LanguageTable::kMaxTextLength;

    Globalization() = default;
    ~Globalization() override = default;

    // The table is never written to a file.
    void toDom(rapidjson::Document& doc) override;
    // Enters every member of a top-level object whose name and value are both
    // strings (merge). Anything but an object yields no entries.
    void fromDom(rapidjson::Document& doc) override;

    // Translation of key, else key itself; cut to its first 511 bytes.
    static std::string T(std::string_view key);

    // Translation of key, or the empty default_string when there is none.
    // The reference stays valid only until the table is next changed.
    const std::string& operator()(std::string_view key) const;

    static void clearLanguageMap();

    // <home>/run/dist/globalization/<language>.launguage
    static std::string languageFilePath(const std::string& home, const std::string& language);
    // A language code names a file inside the globalization folder and
    // nothing else: 1 to 32 bytes, no "/" or zero byte, not starting with ".".
    static bool validLanguageCode(const std::string& language);

    // Start-up load: "en" leaves the table empty; otherwise the language file
    // is read, and any failure leaves an empty table (English texts).
    static void loadAtStartup(const std::string& home, const std::string& language);

    // Run-time change: "en" clears the table; another language is merged over
    // the current table, and a failed read leaves the table as it was.
    // Returns false when the file could not be read.
    static bool changeLanguage(const std::string& home, const std::string& language);

    // The process-wide table and its empty answer (LanguageTable's).
    static LanguageTable::Map& s_language_map;
    static std::string& default_string;
};

}  // namespace rc::control
