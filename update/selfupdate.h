#pragma once

#include "update/updatesource.h"

// The self-update at start: when a newer version of the suite's core files
// is available, prepares them and the install script in the application
// folder, tells the user to run the script with the system closed, and
// writes the audit row "Update System Version: " + the new version. Nothing
// is installed here; the start goes on with the old files.

// From the FTP server: "v7/system.ver" against the running program, then
// "v7/syspatch.z01" to ".z07" into "syspatch.01" to ".07". Offered only
// when every one of them arrived whole, expanded and (with a signing key)
// was validly signed; otherwise the files prepared are removed, nothing is
// announced and the start goes on.
void updsysftp(const UpdateSource &source);

// From the shared folder: its main program against the installed one; the
// script copies the shared folder's files. With a signing key, the folder's
// manifest (or, at a site that never read one there, each file's NAME.sig)
// is checked first, and the script installs checked copies, all or none.
void updsysdir(const UpdateSource &source);

// The two with the session's update source, as start-up calls them.
void updsysftp();
void updsysdir();

// The text of the notice that names the install script.
QString updateNoticeText(const QString &scriptPath);
