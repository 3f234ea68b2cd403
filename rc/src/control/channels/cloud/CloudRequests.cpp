#include "control/channels/cloud/CloudRequests.h"

#include <cctype>

#include "control/channels/cloud/CloudTopics.h"

namespace rc::control::cloud {

namespace {

bool nameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '#' || c == '-';
}

std::string twoDigits(std::int64_t value) { return (value <= 9 ? "0" : "") + std::to_string(value); }

}  // namespace

bool messageName(const std::string& name) {
    if (name.empty() || name.size() > kMessageNameMax || name == "." || name == ".." || name.front() == '-')
        return false;
    for (char c : name) {
        if (!nameCharacter(c)) return false;
    }
    return true;
}

std::string packageName(const std::string& version) { return kPackagePrefix + version + kPackageSuffix; }

bool isPackageName(const std::string& name) {
    const std::size_t prefix = std::char_traits<char>::length(kPackagePrefix);
    const std::size_t suffix = std::char_traits<char>::length(kPackageSuffix);
    return messageName(name) && name.size() >= prefix + suffix && name.compare(0, prefix, kPackagePrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kPackageSuffix) == 0;
}

std::string logDateText(std::int64_t year, std::int64_t month, std::int64_t day) {
    return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day);
}

std::optional<std::string> projectOfObjectName(const std::string& projectObjectName) {
    const std::vector<std::string> pieces = split(projectObjectName.substr(0, projectObjectName.find('#')), '/');
    if (pieces.size() < 3 || !messageName(pieces[2])) return std::nullopt;
    return pieces[2];
}

std::string diagnosisTime(std::time_t changed) {
    const std::time_t shifted = changed + kDiagnosisTimeShift;
    std::tm utc{};
    if (gmtime_r(&shifted, &utc) == nullptr) return std::string();
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::string archiveName(const std::string& stem, const std::string& timeText) {
    return stem + "#" + timeText + ".tar.gz";
}

bool isDiagnosisArchiveName(const std::string& name) {
    // "%Y-%m-%d-%H_%M_%S" with a four-digit year.
    static constexpr const char kTimeForm[] = "dddd-dd-dd-dd_dd_dd";
    const std::string before = std::string(kDiagnosisArchiveStem) + "#";
    const std::string after = ".tar.gz";
    const std::size_t timeLength = sizeof kTimeForm - 1;
    if (name.size() != before.size() + timeLength + after.size() || name.compare(0, before.size(), before) != 0 ||
        name.compare(name.size() - after.size(), after.size(), after) != 0)
        return false;
    for (std::size_t i = 0; i < timeLength; ++i) {
        const char c = name[before.size() + i];
        const bool fits = kTimeForm[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == kTimeForm[i];
        if (!fits) return false;
    }
    return true;
}

}  // namespace rc::control::cloud
