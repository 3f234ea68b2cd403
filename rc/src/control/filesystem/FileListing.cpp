// Folder listings for the user interface, the program store and the cloud
// connection.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <dirent.h>
#include <sys/stat.h>

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/ListingGate.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace rc::control {

namespace {

struct Entry {
    std::string name;
    unsigned char type;
};

// All entries of the folder, sorted by name in byte order; false when the
// folder cannot be read, when it is large and no turn for it came
// (`refusal` says so), or when its entries' names, with `entryBytes` for
// each, would pass `maxBytes` (the same). `rawCount` counts what readdir
// returned. Called inside a ListingGate::Scope.
bool readEntries(const std::string& path, std::vector<Entry>& out, int& rawCount, std::string& refusal,
                 std::size_t maxBytes = SIZE_MAX, std::size_t entryBytes = FileOperation::kListingEntryTextBytes) {
    out.clear();
    rawCount = 0;
    refusal.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    std::size_t textBytes = 0;
    while (const dirent* e = ::readdir(dir)) {
        textBytes += std::strlen(e->d_name) + entryBytes;
        if (textBytes > maxBytes) {
            refusal = "the listing is larger than " + std::to_string(maxBytes) + " bytes";
        } else if (rawCount == ListingGate::kSmallEntries && !ListingGate::enterLarge()) {
            refusal = ListingGate::kBusy;
        }
        if (!refusal.empty()) {
            ::closedir(dir);
            out.clear();
            out.shrink_to_fit();
            return false;
        }
        ++rawCount;
        out.push_back(Entry{e->d_name, e->d_type});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return true;
}

bool isDotOrDotDot(const std::string& n) { return n == "." || n == ".."; }

// Entries a folder listing leaves out: "." and "..", and the temporary file
// of a save (see fsdetail::writeFileAtomic).
bool notListed(const std::string& n) { return isDotOrDotDot(n) || fsdetail::isAtomicTempName(n, FileOperation::kAnyFile); }

int listError(const std::string& path, const std::string& refusal) {
    return static_cast<int>(fsdetail::raiseFileError(
        2817, "Load directory list error",
        fsdetail::tr("Open ") + fsdetail::lastOf(path) + fsdetail::tr(" folder fail") +
            (refusal.empty() ? std::string() : ": " + refusal)));
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void writeEntry(JsonWriter& w, const std::string& name, const char* type) {
    w.StartObject();
    w.Key("name");
    w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    w.Key("type");
    w.String(type);
}

}  // namespace

int FileOperation::requestDirectory(const std::string& path, std::string& json, const char* hidden,
                                    std::size_t maxBytes, std::size_t entryBytes) {
    const ListingGate::Scope listing;
    std::vector<Entry> entries;
    int raw = 0;
    std::string refusal;
    if (!readEntries(path, entries, raw, refusal, maxBytes, entryBytes)) {
        json = "[]";
        return listError(path, refusal);
    }
    // Kind of each entry: from the listing, or from its status when the file
    // system does not report it; 0 = neither folder nor regular file.
    std::vector<char> kind(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (notListed(e.name) || (hidden != nullptr && e.name == hidden)) continue;
        if (e.type == DT_DIR) {
            kind[i] = 'd';
        } else if (e.type == DT_REG) {
            kind[i] = 'f';
        } else if (e.type == DT_UNKNOWN) {
            struct stat st {};
            if (::stat((path + "/" + e.name).c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) kind[i] = 'd';
                else if (S_ISREG(st.st_mode)) kind[i] = 'f';
            }
        }
    }
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.StartArray();
    for (const char pass : {'d', 'f'}) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (kind[i] != pass) continue;
            writeEntry(w, entries[i].name, pass == 'd' ? "folder" : "file");
            w.EndObject();
        }
    }
    w.EndArray();
    json.assign(buf.GetString(), buf.GetSize());
    return 0;
}

int FileOperation::requestDirectoryDetail(const std::string& path, std::string& json, const char* hidden) {
    const ListingGate::Scope listing;
    std::vector<Entry> entries;
    int raw = 0;
    std::string refusal;
    if (!readEntries(path, entries, raw, refusal)) return listError(path, refusal);

    struct Item {
        const std::string* name;
        bool folder;
        int32_t mtime;
    };
    std::vector<Item> items;
    for (const Entry& e : entries) {
        if (notListed(e.name) || (hidden != nullptr && e.name == hidden)) continue;
        const std::string full = path + "/" + e.name;
        struct stat st {};
        // A link whose target is gone is shown by the link's own status.
        if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
        items.push_back(Item{&e.name, S_ISDIR(st.st_mode), static_cast<int32_t>(st.st_mtime)});
    }
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.StartArray();
    for (const bool folders : {true, false}) {
        for (const Item& it : items) {
            if (it.folder != folders) continue;
            writeEntry(w, *it.name, folders ? "folder" : "file");
            w.Key("mtime");
            w.Int(it.mtime);
            w.EndObject();
        }
    }
    w.EndArray();
    json.assign(buf.GetString(), buf.GetSize());
    return 0;
}

int FileOperation::requestFileList(const std::string& path, std::vector<std::string>& names) {
    if (path.empty()) return -1;
    names.clear();
    const ListingGate::Scope listing;
    std::vector<Entry> entries;
    int raw = 0;
    std::string refusal;
    if (!readEntries(path, entries, raw, refusal) || raw == 0) return listError(path, refusal);
    for (const Entry& e : entries) {
        if (isDotOrDotDot(e.name)) continue;
        if (e.type == DT_DIR || e.type == DT_REG) names.push_back(e.name);
    }
    return raw;
}

}  // namespace rc::control
