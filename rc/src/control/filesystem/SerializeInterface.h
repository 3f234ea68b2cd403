#pragma once
// Base of every document the controller keeps as a JSON file.
//
// A derived document maps its fields to a JSON tree (toDom / fromDom); this
// base does the file work: reading with a fall-back to the project's hidden
// backup copy, writing compact or indented text, and the remembered path.
//
// Saves are atomic: the text goes to a temporary file in the target's folder,
// is flushed to disk and renamed over the target, so a crash or a full disk
// never leaves a cut document behind, and a reader always sees either the
// old or the new content. A save that cannot complete returns the code of the
// "Save file error" record it raised and leaves the previous file untouched.
// Saves of one document from several threads reach a file in the order
// their fields were taken: a save whose file already holds a later state of
// the fields writes nothing and succeeds. The periodic saves write nothing
// either where the file (and its backup copy, when backup is on) already
// holds the very text, as this document's own earlier saves left it there,
// flushed and untouched since (saveChangesToFile): an idle controller
// neither rewrites nor flushes documents that did not change.
//
// Only the lightweight rapidjson forward declarations are pulled in here.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rapidjson/fwd.h"

namespace rc::control {

class SerializeInterface {
public:
    SerializeInterface();
    SerializeInterface(const SerializeInterface&) = delete;
    SerializeInterface& operator=(const SerializeInterface&) = delete;

    // Fills the given, empty document from the fields.
    virtual void toDom(rapidjson::Document& doc) = 0;
    // Sets the fields from a parsed document. May throw RCRunException when
    // the document lacks what the class requires.
    virtual void fromDom(rapidjson::Document& doc) = 0;

    // Compact JSON to `path` (project backup copy first when backup is on);
    // the remembered path is not changed. 0, or the code of the raised error.
    virtual int saveToFile(const char* path);
    // As saveToFile(path), but writes nothing and succeeds when `path` and
    // its backup copy already hold the text, as this document's own saves
    // left them: for the periodic saves of the slow status thread.
    int saveChangesToFile(const char* path);
    // Indented JSON to the remembered path (home backup copy first when
    // backup is on). 0, also when no path is remembered yet (nothing written).
    virtual int saveToFile();
    // Compact JSON text of a fresh toDom, without line feed.
    virtual std::string toString();
    // Reads and parses `path`, then calls fromDom. Throws RCRunException
    // after raising "Load file error" (cannot open) or "File parse error"
    // (neither the file nor the project backup copy parses).
    virtual void readFromFile(const char* path);
    virtual void setBackup(bool on);
    virtual std::string getPath();
    // Why the last save of this document failed (fsdetail::writeFailure);
    // empty after a save that succeeded.
    std::string saveFailure();

    virtual ~SerializeInterface();

protected:
    // Storage for a deep copy of the last parsed document, for the documents
    // that hand their whole tree on. Created on first use.
    rapidjson::Document& storedDocument();

    // Documents that carry a secret (passphrases, passwords) are written with
    // owner-only rights, their backup copies included.
    void setPrivateFile(bool on) { m_private_file = on; }
    bool privateFile() const { return m_private_file; }

    // Serialises toDom/fromDom of this object against each other, so that a
    // save running beside a read never writes half-updated fields.
    std::recursive_mutex& domMutex() const { return m_dom_mu; }

    // For a document that writes its own file format: what saveFailure()
    // reports (empty after a save that succeeded).
    void setSaveFailure(std::string text);

private:
    // A file's identity and last change, to tell that it is still the one
    // a save or backup copy of this document left (invalid: no such file).
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        bool valid() const { return size >= 0; }
        bool operator==(const FileStamp& o) const {
            return valid() && device == o.device && inode == o.inode && size == o.size &&
                   modified_ns == o.modified_ns && changed_ns == o.changed_ns;
        }
    };
    // What this document's saves left on one file and on its backup copy.
    struct SavedFiles {
        FileStamp file;
        FileStamp backup;
    };
    static FileStamp stampOf(const std::string& path);

    // Whether `path` (and `backup`, unless empty) hold the compact text a
    // save would write now, each as this document's saves left it.
    bool alreadySaved(const std::string& path, const std::string& backup);
    int saveCompact(const std::string& path, bool keepUnchanged);
    void noteBackup(const std::string& path, const std::string& backup);
    int writeDocument(const std::string& path, bool indented);

    std::mutex m_path_mu;  // guards m_path and m_save_failure
    std::string m_path;
    std::string m_save_failure;
    // The order of the saves: each numbers its state of the fields as it
    // takes them (m_snapshots, under m_dom_mu) and writes under m_write_mu,
    // which is never held with another lock; m_written holds per file the
    // number of the state on it, as long as saves are under way (m_saving).
    std::uint64_t m_snapshots = 0;
    std::atomic<unsigned> m_saving{0};
    std::mutex m_write_mu;
    std::map<std::string, std::uint64_t> m_written;
    // Per file this document saved to (under m_write_mu); a few at most.
    std::map<std::string, SavedFiles> m_saved;
    std::atomic<bool> m_backup{false};
    std::atomic<bool> m_private_file{false};
    mutable std::recursive_mutex m_dom_mu;
    std::unique_ptr<rapidjson::Document> m_document;
};

}  // namespace rc::control
