// The checks of a private key file as a file (who may read it, who owns it,
// whether it is encrypted) and of an authorized_keys line's options.
#include <cctype>
#include <string>

#include <varnel/audit.hpp>

#include "audit/audit_internal.hpp"

namespace varnel {
namespace {

constexpr unsigned kGroupRead = 040;
constexpr unsigned kOthersRead = 004;

std::string Octal(unsigned mode) {
    std::string text;
    for (int shift = 9; shift >= 0; shift -= 3)
        text.push_back(static_cast<char>('0' + ((mode >> shift) & 7)));
    return text;
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::vector<Finding> CheckPrivateKeyFile(const PrivateKeyFileFacts& facts) {
    using audit::MakeFinding;
    std::vector<Finding> out;
    const std::string mode = Octal(facts.mode & 07777);
    if ((facts.mode & kOthersRead) != 0) {
        out.push_back(MakeFinding(audit_check::kFileReadable, Severity::Critical,
                                  "private key file readable by every user (mode " + mode + ")",
                                  "chmod 600 the file, then treat the key as exposed and replace it"));
    } else if ((facts.mode & kGroupRead) != 0) {
        out.push_back(MakeFinding(audit_check::kFileReadable, Severity::Warning,
                                  "private key file readable by its group (mode " + mode + ")",
                                  "chmod 600 the file"));
    }
    if (facts.expected_owner && *facts.expected_owner != facts.owner) {
        out.push_back(MakeFinding(audit_check::kFileOwner, Severity::Warning,
                                  "private key file owned by uid " + std::to_string(facts.owner) +
                                      ", not by the owner of the folder it is in (uid " +
                                      std::to_string(*facts.expected_owner) + ")",
                                  "chown it to the folder's owner; whoever owns it can replace the key"));
    }
    if (!facts.encrypted) {
        out.push_back(MakeFinding(audit_check::kUnencrypted, Severity::Info,
                                  "private key stored without a pass phrase",
                                  "add one (varnel passphrase) unless a service must start unattended"));
    }
    for (Finding& f : out) f.file = facts.path;
    return out;
}

// Options are comma-separated; a value in double quotes may hold commas.
bool OptionsRestrict(std::string_view options) {
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= options.size(); ++i) {
        if (i < options.size()) {
            if (options[i] == '\\' && quoted) {
                ++i;
                continue;
            }
            if (options[i] == '"') quoted = !quoted;
            if (options[i] != ',' || quoted) continue;
        }
        std::string_view option = options.substr(start, i - start);
        start = i + 1;
        const std::size_t equals = option.find('=');
        const std::string_view name = option.substr(0, equals);
        if (SameWord(name, "restrict") && equals == std::string_view::npos) return true;
        if ((SameWord(name, "from") || SameWord(name, "command")) && equals != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace varnel
