#pragma once
// The project folders, <home>/project/<name>/, listed, created, removed,
// renamed, imported and exported as wholes. Nothing here looks inside a
// project, except that a new project receives the controller's default
// safety-parameter file, and that a project counts as one the start-up can
// load only with its work cell's document. Which project is current is a
// system setting and is never consulted here.
//
// The project-name cache decides whether add, import, delete and rename may
// go ahead. It is filled from the folders on disk at its first use (and again
// when the home directory changes), so that right after start-up it already
// knows every project; from then on the operations keep it up to date and
// the list operation adds what appeared behind the program's back.
//
// Names are single folder names (not empty, not "." or "..", no '/'), and a
// name that is a link leading out of <home>/project is refused as well. Tools
// (cp, rm, tar) run with an argument vector, never through a shell; archives
// are unpacked member by member and refused as a whole when a member would
// land outside the new folder.
//
// Ownership: FileSystem creates the one instance. Threading: the project
// tasks call from the file handler's thread, the cloud connector lists from
// its own; the cache is guarded by a mutex that is held for each read or
// change of the cache, never while a tool runs. Not for real-time paths.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Project : public SerializeInterface {
public:
    // Error numbers (category 1); each operation returns the raised record's
    // code (1 << 16 | number).
    static constexpr std::uint32_t kAddError = 513;     // "Add project error"
    static constexpr std::uint32_t kDeleteError = 514;  // "Delete project error"
    static constexpr std::uint32_t kListError = 516;    // "Get projetct list error"
    static constexpr std::uint32_t kRenameError = 517;  // "Rename project error"
    static constexpr std::uint32_t kExportError = 518;  // "Export project error"
    static constexpr std::uint32_t kImportError = 519;  // "Import project error"
    // "Project not exist": a switch to a project that is not loadable, and
    // the start-up's fall-back from one.
    static constexpr std::uint32_t kMissingError = 515;
    static constexpr const char* kTemplateProject = "template";
    static constexpr const char* kWorkcellDocument = "workcell/workcell.json";

    // The operations below return 0, or the code of the record raised; then
    // `reason`, when given, holds the record's detail.
    // Copies the folder of `templateName` to a new project `name` and puts
    // the default safety file of the controller type into it. A folder of
    // that name already on disk (though unknown to the cache) is refused
    // rather than having the template copied into it.
    int addProject(const std::string& templateName, const std::string& name, std::string* reason = nullptr);
    int deleteProject(const std::string& name, std::string* reason = nullptr);
    // Renaming onto an existing empty folder replaces it.
    int renameProject(const std::string& name, const std::string& newName, std::string* reason = nullptr);
    // Unpacks the tar archive at `path` (taken as given) into a new folder
    // (mode 0755 before the file-creation mask); a failed unpack leaves no
    // folder behind.
    int importProject(const std::string& name, const std::string& path, std::string* reason = nullptr);
    // Uncompressed tar of the folder's contents ("./..." members) at `path`
    // (taken as given). A failed export leaves no archive that it created.
    int exportProject(const std::string& name, const std::string& path, std::string* reason = nullptr);
    // Compact JSON array of {"name"} for every folder of <home>/project in
    // listing order (links and files left out); each is added to the cache.
    int getProjectList(std::string& list);
    std::set<std::string> getProjectList();
    // 1 when the name is in the cache, else 0.
    int findProject(const std::string& name);
    // Whether `name` is a project the start-up can load: a plain name of a
    // folder of <home>/project (no link leading out) that holds its work
    // cell's document. Read from the disk, not the cache.
    static bool loadable(const std::string& name);
    // The first loadable project in name order, the template only when no
    // other is; empty when there is none.
    static std::string firstLoadable();

    // A document without a file of its own.
    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;
    int saveToFile(const char* path) override;
    using SerializeInterface::saveToFile;
    void readFromFile(const char* path) override;

private:
    // Brings the cache to the folders of `home` when it was filled for
    // another home or not at all. Caller holds m_mu.
    void fillCache(const std::string& home);
    bool cached(const std::string& home, const std::string& name);

    std::mutex m_mu;
    std::set<std::string> m_names;
    std::string m_cache_home;  // home the cache belongs to; empty: not filled
};

}  // namespace rc::control
