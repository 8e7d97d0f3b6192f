/*
 * Checks the [Mail] keys of an installation and writes one line per finding to out. It writes FAIL
 * lines for a Security value that does not parse, a CaFile that yields no certificates and a
 * Password that does not decode. WARN lines cover credentials that the chosen Security leaves
 * unused or half set. Only FAIL lines add to the returned count.
 */
#include "base/tool/checkmail.h"

#include "base/cafile.h"
#include "base/mailsecurity.h"
#include "base/textcodec.h"

int checkMailKeys(const InstallationData &install, QTextStream &out)
{
    int problems = 0;
    // An unknown Security value leaves this empty, and then neither branch at the end runs, so no
    // credential WARN lines follow that FAIL.
    const std::optional<MailSecurity> security = parseMailSecurity(install.mailSecurity);
    if (!security) {
        out << "FAIL  [Mail] Security is \"" << install.mailSecurity
            << "\", not none, starttls or tls: no notification mail is sent" << Qt::endl;
        ++problems;
    }
    if (!install.mailCaFile.isEmpty()) {
        QString error;
        // An empty certificate list counts as failure, and the text readCaFile put in error is
        // reported.
        if (readCaFile(install.mailCaFile, &error).isEmpty()) {
            out << "FAIL  [Mail] CaFile: " << error << Qt::endl;
            ++problems;
        }
    }
    if (!install.mailPasswordEncoded.isEmpty()) {
        bool ok = false;
        // Only the ok flag matters; the decoded password is dropped at once.
        DecodeText(install.mailPasswordEncoded, &ok);
        if (!ok) {
            out << "FAIL  [Mail] Password is not in the encoded form (use: talbase encode TEXT)"
                << Qt::endl;
            ++problems;
        }
    }
    // Comparing an empty optional with None is false, so this branch needs a parsed Security.
    if (security == MailSecurity::None) {
        // Credentials never cross a connection without TLS.
        for (const auto &[key, value] :
             {std::pair {"User", &install.mailUser}, std::pair {"Password", &install.mailPasswordEncoded},
              std::pair {"CaFile", &install.mailCaFile}}) {
            if (!value->isEmpty())
                out << "WARN  [Mail] " << key
                    << " is set but [Mail] Security is none: mail goes in clear, without TLS "
                       "and without a login"
                    << Qt::endl;
        }
    } else if (security) {
        // WARN lines point at a setting but do not add to problems.
        if (install.mailUser.isEmpty() && !install.mailPasswordEncoded.isEmpty())
            out << "WARN  [Mail] Password is set without [Mail] User: mail goes without a login"
                << Qt::endl;
        if (!install.mailUser.isEmpty() && install.mailPasswordEncoded.isEmpty())
            out << "WARN  [Mail] User is set without [Mail] Password: the login is tried with "
                   "an empty password"
                << Qt::endl;
    }
    return problems;
}
