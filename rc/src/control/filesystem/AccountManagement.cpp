/*
 * Holds the accounts as a list of shared records and converts that list to and from a JSON
 * document. Each operation takes the document's mutex, finds an account by a linear search on its
 * name, and reports failure through raise, which records the error and returns its code. Both
 * login calls share one routine that tries the fallback before the list. Loading goes through
 * fromDom, which hashes plain passwords and leaves a flag that readFromFile uses to decide whether
 * the file must be rewritten.
 */
#include "control/filesystem/AccountManagement.h"

#include <new>
#include <sys/stat.h>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace rc::control {

namespace {

constexpr char kWrongNameOrPassword[] = "Wrong account number or password";
constexpr mode_t kOthersRights = 0077;  // group and other
constexpr mode_t kModeBits = 07777;

// No random salt could be drawn. Nothing is stored then: an empty stored form
// would be read back as an empty typed password.
constexpr char kHashFailed[] = "Password hash failed";

// The return value is the raised record's code, so a caller can fail with a single return
// statement. A null reason is allowed.
int raise(std::uint32_t number, const char* title, const char* detail, std::string* reason) {
    const RCError err = fsdetail::raiseFileRecord(number, title, fsdetail::tr(detail));
    if (reason != nullptr) *reason = err.reason();
    return static_cast<int>(err.code);
}

}  // namespace

std::shared_ptr<AccountManagement> FileSystem::newAccountManagement() { return std::make_shared<AccountManagement>(); }
std::shared_ptr<AccountManagement> FileSystem::getAccountManagement() { return m_account_management; }

AccountManagement::AccountManagement() { setPrivateFile(true); }

// The caller must hold the mutex for as long as it uses the iterator, since an add, a delete or a
// load can invalidate it. Names read from a file are not checked for duplicates, so the first
// match is the one that counts.
std::vector<AccountManagement::AccountPtr>::iterator AccountManagement::firstNamed(const std::string& name) {
    for (auto it = m_accounts.begin(); it != m_accounts.end(); ++it) {
        if ((*it)->name == name) return it;
    }
    return m_accounts.end();
}

int AccountManagement::addAccount(const std::string& name, const std::string& password, std::int32_t level,
                                  std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // Counted in bytes, not characters: 256 bytes are admitted and 257 refused. The cheap checks
    // come before the hashing, which is slow.
    if (name.size() > kMaxNameBytes) return raise(kAddError, "Add account error", "Account name too long", reason);
    // With 999 accounts one more is accepted; at 1000 the call fails.
    if (m_accounts.size() >= kMaxAccounts) return raise(kAddError, "Add account error", "Too many accounts", reason);
    if (firstNamed(name) != m_accounts.end()) {
        return raise(kAddError, "Add account error", "Same account already exists", reason);
    }
    std::string stored = hashPassword(password);
    if (stored.empty()) return raise(kAddError, "Add account error", kHashFailed, reason);
    auto account = std::make_shared<Account>();
    account->name = name;
    account->password = std::move(stored);
    account->level = level;
    m_accounts.push_back(std::move(account));
    return 0;
}

int AccountManagement::deleteAccount(const std::string& name, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    const auto it = firstNamed(name);
    if (it == m_accounts.end()) return raise(kDeleteError, "Account delete error", "Account does not exist", reason);
    // Removes one record. If a loaded file held the name twice, the second entry becomes the one
    // that later calls find. Callers that still hold the removed record keep it alive.
    m_accounts.erase(it);
    return 0;
}

int AccountManagement::changePassword(const std::string& name, const std::string& newPassword, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    const auto it = firstNamed(name);
    if (it == m_accounts.end()) return raise(kChangeError, "Change password error", kWrongNameOrPassword, reason);
    // Hashed into a local first, so a failed hash leaves the old password in force.
    std::string stored = hashPassword(newPassword);
    if (stored.empty()) return raise(kChangeError, "Change password error", kHashFailed, reason);
    (*it)->password = std::move(stored);
    return 0;
}

int AccountManagement::login(const std::string& name, const std::string& password, std::int32_t& level,
                             std::uint32_t number, const char* title, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // A wrong fallback password is not yet a failure: the search goes on, so an account named
    // admin in the list can still log in with its own password and level.
    if (!m_fallback.empty() && name == kFallbackName && verifyPassword(password, m_fallback)) {
        level = kFallbackLevel;
        return 0;
    }
    const auto it = firstNamed(name);
    // Later accounts of the same name are never tried.
    if (it == m_accounts.end() || !verifyPassword(password, (*it)->password)) {
        return raise(number, title, kWrongNameOrPassword, reason);
    }
    level = (*it)->level;
    return 0;
}

int AccountManagement::loginAccount(const std::string& name, const std::string& password, std::int32_t& level,
                                    std::string* reason) {
    return login(name, password, level, kLoginError, "Login error", reason);
}

int AccountManagement::checkPassword(const std::string& name, const std::string& password, std::int32_t& level,
                                     std::string* reason) {
    return login(name, password, level, kCheckError, "Check password error", reason);
}

int AccountManagement::getAccountList(std::string& text) {
    try {
        std::lock_guard<std::recursive_mutex> lock(domMutex());
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
        bool ok = writer.StartArray();
        for (const AccountPtr& a : m_accounts) {
            // Each step runs only while the earlier ones succeeded, so one failed write leads to
            // the error return below. Names are written with their explicit length, which keeps
            // any embedded zero byte.
            ok = ok && writer.StartObject() && writer.Key("name") &&
                 writer.String(a->name.data(), static_cast<rapidjson::SizeType>(a->name.size())) &&
                 writer.Key("level") && writer.Int(a->level) && writer.EndObject();
        }
        ok = ok && writer.EndArray();
        if (ok) {
            text.assign(buf.GetString(), buf.GetSize());
            return 0;
        }
    } catch (const std::bad_alloc&) {
    }
    // Reached both by a failed write and by exhausted memory, so the caller never receives a
    // half-built list.
    text.clear();
    return raise(kListError, "Get account list error", "File serialization failed", nullptr);
}

std::vector<AccountManagement::AccountPtr> AccountManagement::getAccountList() {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // The vector is a copy but the records are shared: a later delete does not shorten it, while a
    // later password change shows through its pointers.
    return m_accounts;
}

AccountManagement::AccountPtr AccountManagement::findAccount(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    const auto it = firstNamed(name);
    return it == m_accounts.end() ? nullptr : *it;
}

void AccountManagement::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // The values are built with the document's own allocator, because they become part of the
    // document and must live as long as it does.
    auto& a = doc.GetAllocator();
    doc.SetObject();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const AccountPtr& account : m_accounts) {
        rapidjson::Value item(rapidjson::kObjectType);
        jsonutil::add(item, "name", jsonutil::stringValue(account->name, a), a);
        jsonutil::add(item, "password", jsonutil::stringValue(account->password, a), a);
        jsonutil::addInt(item, "level", account->level, a);
        // PushBack moves the item into the array and leaves it null, so each pass starts with a
        // new one.
        list.PushBack(item, a);
    }
    jsonutil::add(doc, "account", std::move(list), a);
}

void AccountManagement::fromDom(rapidjson::Document& doc) {
    // The new list is built aside and put in place in one step at the end, so the slow hashing
    // does not work on the list that other operations read.
    std::vector<AccountPtr> accounts;
    std::size_t skipped = 0;
    bool plain = false;
    bool unhashed = false;  // a plain password that could not be hashed
    if (const jsonutil::Value* list = jsonutil::array(&doc, "account")) {
        for (const jsonutil::Value& item : list->GetArray()) {
            auto account = std::make_shared<Account>();
            std::string password;
            if (!jsonutil::string(jsonutil::member(item, "name"), account->name) ||
                !jsonutil::string(jsonutil::member(item, "password"), password)) {
                ++skipped;
                continue;
            }
            // The earlier file form kept the typed password.
            const bool stored = isStoredForm(password);
            plain = plain || !stored;
            account->password = stored ? password : hashPassword(password);
            if (account->password.empty()) {
                ++skipped;
                // One such entry holds back the rewrite for the whole file. With one stored, one
                // hashed and one failed entry, two accounts are loaded, one is counted as skipped
                // and the flag stays false, so the file keeps all three.
                unhashed = true;
                continue;
            }
            account->level = jsonutil::int32Or(jsonutil::member(item, "level"), 0);
            accounts.push_back(std::move(account));
        }
    }
    if (skipped != 0) {
        fsdetail::logWarning(std::string(kFileName) + ": " + std::to_string(skipped) +
                             " account entries without a text name and a usable password were left out");
    }
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    m_accounts = std::move(accounts);
    // The file is not rewritten without an account that only it still holds.
    m_plain_read = plain && !unhashed;
}

void AccountManagement::readFromFile(const char* path) {
    SerializeInterface::readFromFile(path);
    bool plain = false;
    {
        std::lock_guard<std::recursive_mutex> lock(domMutex());
        plain = m_plain_read;
        // Taken and cleared under one lock, so a load asks for at most one rewrite. The save
        // itself starts after this block has released the lock.
        m_plain_read = false;
    }
    // A failed rewrite raised its own record; the accounts are in memory
    // and the next save tries again.
    if (plain) {
        (void)saveToFile();
        return;
    }
    // Reached when nothing needs rewriting, so only the rights are corrected. The mode from stat
    // also holds the file type, which the last mask removes: 0100644 becomes 0600, and 0100750
    // becomes 0700.
    struct stat st {};
    if (path != nullptr && ::stat(path, &st) == 0 && (st.st_mode & kOthersRights) != 0) {
        ::chmod(path, st.st_mode & ~kOthersRights & kModeBits);
    }
}

}  // namespace rc::control
