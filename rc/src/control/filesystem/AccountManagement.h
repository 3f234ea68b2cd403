#pragma once
// The user accounts of the controller, <util>/account_management.json: a
// name, a password and a level per account. The controller attaches no
// rights to a level; it is stored, listed and returned by a successful login
// for the user interface to act on.
//
// Passwords are never kept as typed. The stored form is a salted
// PBKDF2-HMAC-SHA256 hash:
//     "$pbkdf2-sha256$" <iterations> "$" <salt, 32 hex> "$" <hash, 64 hex>
// with a fresh random 16-byte salt per password. A file of the earlier form
// (plain passwords) is read as well: each plain value is hashed as it is read,
// and the file is rewritten at once with only stored forms, under the same
// keys, so that no typed password stays on disk until some later save. A value is
// taken as a stored form only when it matches that layout exactly (lower-case
// hex, the iteration count in range); anything else is a typed password.
//
// The administrator fallback ("admin" with a password set at installation,
// level 4, whatever the list holds) is a setting kept outside the account
// file, in <util>/admin_fallback, in the same stored form; an installer may
// write it as plain text, which is hashed and rewritten at the next read.
// A missing or empty setting disables the fallback.
//
// Ownership: FileSystem creates the one instance; records are shared by
// pointer between the list and callers that keep them.
// Threading: the account tasks, the start-up load and the project save run
// on the file handler's thread one at a time; the operations nevertheless
// serialise on the document's mutex so that a save never sees half an edit.
// Hashing takes tens of milliseconds: never call these from a real-time path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class AccountManagement : public SerializeInterface {
public:
    struct Account {
        std::string name;      // compared byte for byte
        std::string password;  // the stored form, never the typed text
        std::int32_t level = 0;
    };
    using AccountPtr = std::shared_ptr<Account>;

    // Error numbers (category 1) raised by the operations; each returns the
    // raised record's code (1 << 16 | number).
    static constexpr std::uint32_t kAddError = 1;            // "Add account error": name taken, too long, list full
    static constexpr std::uint32_t kDeleteError = 2;         // "Account delete error": no such name
    static constexpr std::uint32_t kChangeError = 3;         // "Change password error": no such name
    static constexpr std::uint32_t kLoginError = 4;          // "Login error": name or password wrong
    static constexpr std::uint32_t kCheckError = 5;          // "Check password error": name or password wrong
    static constexpr std::uint32_t kListError = 8;           // "Get account list error": text not built

    static constexpr std::int32_t kFallbackLevel = 4;
    static constexpr const char* kFallbackName = "admin";
    static constexpr const char* kFileName = "account_management.json";
    static constexpr const char* kFallbackFileName = "admin_fallback";
    // Work factor of new hashes (stored with each hash, so it may grow later
    // without invalidating older ones); stored forms above kMaxIterations are
    // not accepted, so that a doctored file cannot stall a login.
    static constexpr std::uint32_t kIterations = 100000;
    static constexpr std::uint32_t kMaxIterations = 10000000;
    // What addAccount admits. The file is read whole at start-up, within the
    // documents' read limit, and the list goes out in one reply: without a
    // bound any peer could grow it past both, and the next start would stop
    // at the account file. A file that holds more is still read as it is.
    static constexpr std::size_t kMaxNameBytes = 256;
    static constexpr std::size_t kMaxAccounts = 1000;

    AccountManagement();

    // Each operation that fails raises its record and, when `reason` is
    // given, puts the record's reason there.
    int addAccount(const std::string& name, const std::string& password, std::int32_t level,
                   std::string* reason = nullptr);
    int deleteAccount(const std::string& name, std::string* reason = nullptr);
    // Does not ask for the old password: the caller decides whether to verify it.
    int changePassword(const std::string& name, const std::string& newPassword, std::string* reason = nullptr);
    // On success `level` receives the account's level (4 for the fallback);
    // on failure it is left unchanged. Both give one detail for an unknown
    // name and for a wrong password.
    int loginAccount(const std::string& name, const std::string& password, std::int32_t& level,
                     std::string* reason = nullptr);
    int checkPassword(const std::string& name, const std::string& password, std::int32_t& level,
                      std::string* reason = nullptr);
    // Compact JSON array of {"name","level"} in list order, never a password.
    int getAccountList(std::string& text);
    std::vector<AccountPtr> getAccountList();
    AccountPtr findAccount(const std::string& name);

    void toDom(rapidjson::Document& doc) override;
    // Replaces the list. A root that is no object, or an "account" that is no
    // array, gives an empty list; an element that is no object or lacks a
    // string "name" or "password" is skipped (an account without a usable
    // password could otherwise be saved as an empty plain password and let
    // anybody in); a "level" that is no 32-bit integer reads 0.
    void fromDom(rapidjson::Document& doc) override;
    // Reads as every document does; then rewrites the file (atomically, mode
    // 0600) when it held plain passwords, and takes group and other rights
    // away from a file that had them.
    void readFromFile(const char* path) override;

    // The administrator fallback. An empty text disables it; a stored form is
    // kept as it is; anything else is hashed.
    void setFallbackPassword(const std::string& password);
    bool fallbackEnabled() const;
    // Reads the setting from the first line of `path`: missing or empty
    // disables the fallback; a plain value is hashed and the file rewritten
    // (atomically, mode 0600) in the stored form. 0, or the code of the
    // "Save file error" raised when the rewrite failed (the fallback is set
    // from the value all the same).
    int readFallbackFile(const std::string& path);

    // The password hashing, for every place that stores or compares a
    // password. hashPassword returns an empty text only when no random salt
    // could be drawn; verifyPassword compares in constant time and is false
    // for anything that is not a stored form.
    static std::string hashPassword(const std::string& password);
    static bool verifyPassword(const std::string& password, const std::string& stored);
    static bool isStoredForm(const std::string& text);
    // For tests that are not about the work factor: the count new hashes get
    // instead of kIterations (0 gives kIterations again). Each stored form
    // carries its own count, so a hash made at another count verifies as
    // any other; the production count is never lowered unless a test asks.
    static void setIterationsForTest(std::uint32_t iterations);

private:
    int login(const std::string& name, const std::string& password, std::int32_t& level, std::uint32_t number,
              const char* title, std::string* reason);
    std::vector<AccountPtr>::iterator firstNamed(const std::string& name);

    std::vector<AccountPtr> m_accounts;
    std::string m_fallback;  // stored form; empty: disabled
    bool m_plain_read = false;  // the last fromDom hashed a plain password
};

}  // namespace rc::control
