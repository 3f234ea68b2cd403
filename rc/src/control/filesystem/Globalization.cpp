/*
 * Loads language files into the process-wide LanguageTable and answers translation lookups from
 * it. loadAtStartup and changeLanguage share readLanguageFile but treat failure differently: the
 * first clears the table, the second leaves that to its caller and returns false. Entries merge,
 * so texts the new file lacks keep their earlier translation.
 */
#include "control/filesystem/Globalization.h"

#include <rapidjson/document.h>

#include <cstring>

namespace rc::control {

// Both names are references to LanguageTable's own objects, so there is no second copy to keep in
// step.
LanguageTable::Map& Globalization::s_language_map = LanguageTable::entries();
std::string& Globalization::default_string = LanguageTable::emptyText();

namespace {

// Language files are taken up to a text's first zero byte.
std::string_view upToZero(const char* data, std::size_t length) {
    // The search stops at length; a text "ab", zero, "cd" gives "ab".
    const void* zero = std::memchr(data, '\0', length);
    return std::string_view(data, zero ? static_cast<const char*>(zero) - data : length);
}

}  // namespace

std::string Globalization::T(std::string_view key) { return LanguageTable::translate(key); }

const std::string& Globalization::operator()(std::string_view key) const { return LanguageTable::find(key); }

void Globalization::clearLanguageMap() { LanguageTable::clear(); }

void Globalization::toDom(rapidjson::Document& doc) { (void)doc; }

void Globalization::fromDom(rapidjson::Document& doc) {
    if (!doc.IsObject()) return;
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
        // The type check comes first because GetString asserts on anything but a string; one odd
        // member does not stop the rest.
        if (!m->name.IsString() || !m->value.IsString()) continue;
        LanguageTable::set(std::string(upToZero(m->name.GetString(), m->name.GetStringLength())),
                           std::string(upToZero(m->value.GetString(), m->value.GetStringLength())));
    }
}

std::string Globalization::languageFilePath(const std::string& home,
                                           const std::string& language) {
    return home + "/run/dist/globalization/" + language + ".launguage";
}

bool Globalization::validLanguageCode(const std::string& language) {
    if (language.empty() || language.size() > 32 || language[0] == '.') return false;
    for (char c : language)
        if (c == '/' || c == '\0') return false;
    return true;
}

namespace {

bool readLanguageFile(const std::string& home, const std::string& language) {
    // Checked before the code becomes part of a path, so a "/" cannot lead out of the folder.
    if (!Globalization::validLanguageCode(language)) return false;
    try {
        Globalization loader;
        loader.readFromFile(Globalization::languageFilePath(home, language).c_str());
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void Globalization::loadAtStartup(const std::string& home, const std::string& language) {
    // Returns without clearing, so it counts on the table still being empty at this point.
    if (language == "en") return;
    if (!readLanguageFile(home, language)) clearLanguageMap();
}

bool Globalization::changeLanguage(const std::string& home, const std::string& language) {
    if (language == "en") {
        // The keys are the English texts, so an empty table makes T() return English.
        clearLanguageMap();
        return true;
    }
    return readLanguageFile(home, language);
}

}  // namespace rc::control
