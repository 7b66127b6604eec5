#pragma once
// brelvo-security: the keychain tool that the trust check and installation
// run. It keeps a keychain (a file of PEM certificates, named on the command
// line) and the user's trust list (<data dir>/keychains/trust-settings.json),
// and mirrors trusted roots into the user's NSS database (~/.pki/nssdb,
// through /usr/bin/certutil when installed) so that browsers that read it
// trust them too. Every change happens under an flock on
// <data dir>/keychains/.lock and each file is replaced atomically.
//
// Sub-commands, their output and exit status:
//   find-certificate [-a] [-c NAME] [-p] [KEYCHAIN...]
//       Certificates whose common name contains NAME (all with -a, else the
//       first), as PEM with -p. None: status 44 and
//       "security: SecKeychainSearchCopyNext: The specified item could not be
//       found in the keychain." on standard error.
//   dump-trust-settings [-s | -d]
//       "Number of trusted certs = N", then per certificate "Cert I: NAME"
//       and "   Number of trust settings : 0". None (always for the system
//       and admin domains, -s and -d): status 1 and
//       "SecTrustSettingsCopyCertificates: No Trust Settings were found.".
//   delete-certificate -c NAME [-t] [KEYCHAIN]
//       Removes the first certificate whose common name contains NAME, its
//       user trust setting, and its copy in the NSS database. None: status 1
//       and "Unable to delete certificate matching \"NAME\"".
//   add-trusted-cert [-r trustRoot|trustAsRoot] [-k KEYCHAIN] FILE
//       Adds the certificate in FILE (PEM or DER) to the keychain, trusts it
//       as a root for the user, and adds it to the NSS database (created with
//       an empty password when missing). Failures: status 1 and a sentence on
//       standard error.
// A keychain that is not named is <data dir>/keychains/login.keychain-db.
// Bad usage: status 2 and the usage on standard error.
#include <string>
#include <vector>

namespace brelvo::certificate::security_tool {

struct Outcome {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs one sub-command; `args` excludes the program name.
Outcome run(const std::vector<std::string>& args);

}  // namespace brelvo::certificate::security_tool
