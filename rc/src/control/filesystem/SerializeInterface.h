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
// the fields writes nothing and succeeds.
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

private:
    int writeDocument(const std::string& path, bool indented);
    void setSaveFailure(std::string text);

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
    std::atomic<bool> m_backup{false};
    std::atomic<bool> m_private_file{false};
    mutable std::recursive_mutex m_dom_mu;
    std::unique_ptr<rapidjson::Document> m_document;
};

}  // namespace rc::control
