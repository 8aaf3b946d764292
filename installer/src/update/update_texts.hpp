// The self-update's texts, byte for byte.
// "{name}" marks a value filled in at run time (see core/format.hpp).
#pragma once

#include <string_view>

// The check, the download, the signature and the installation. Each failure
// is one text the page's banner shows after "Update failed: ".
namespace corvanti::msg::update {
inline constexpr std::string_view kNotHttps =
    "The update address '{url}' does not use HTTPS; updates are only fetched over HTTPS.";
inline constexpr std::string_view kUnreachable = "Could not reach the update server at '{url}': {error}";
inline constexpr std::string_view kHttpStatus = "The update server answered '{url}' with HTTP status {status}.";
inline constexpr std::string_view kDescriptionTooLarge =
    "The release description at '{url}' is larger than {limit} KiB, far more than one holds.";
inline constexpr std::string_view kDescriptionInvalid = "The release description at '{url}' is not valid: {error}";
inline constexpr std::string_view kNotSemver = "the version '{version}' is not a semantic version (such as 1.2.0)";
inline constexpr std::string_view kNotHttpsPackage =
    "The update package address '{url}' does not use HTTPS; updates are only fetched over HTTPS.";
inline constexpr std::string_view kPackageTooLarge =
    "The update package at '{url}' is larger than {limit} MiB; it was not downloaded.";
inline constexpr std::string_view kDownloadFailed =
    "Could not download the update package from '{url}': {error}. The installer is unchanged.";
// The {error} of kUnreachable and kDownloadFailed when a transfer limit
// (update::Settings) ended the transfer, each naming its limit.
inline constexpr std::string_view kStalled = "the server sent nothing for {seconds} s";
inline constexpr std::string_view kCancelled = "the installer is closing";
inline constexpr std::string_view kNoPublicKey =
    "This build of the installer holds no update signing key, so no update can be verified.";
inline constexpr std::string_view kBadPublicKey = "The installer's update signing key is not usable: {error}";
inline constexpr std::string_view kBadSignatureFile =
    "The update package's signature is malformed ({error}). The update was not installed.";
// The {error} of kBadPublicKey and kBadSignatureFile.
inline constexpr std::string_view kNoSignatureLibrary = "the signature library could not start";
inline constexpr std::string_view kSettingNotBase64 = "the setting is not Base64";
inline constexpr std::string_view kNotPublicKeyFile =
    "it is not a minisign public key file (a comment line and a key line)";
inline constexpr std::string_view kKeyLineNotBase64 = "its key line is not Base64";
inline constexpr std::string_view kKeyLineSize = "its key line does not hold 42 bytes";
inline constexpr std::string_view kNotEd25519 = "it is not an Ed25519 key";
inline constexpr std::string_view kNotFourLines = "it does not have four lines";
inline constexpr std::string_view kNoUntrustedComment = "its first line is not a comment";
inline constexpr std::string_view kNoTrustedComment = "its third line is not a trusted comment";
inline constexpr std::string_view kSignatureLineSize = "its signature line does not hold 74 bytes of Base64";
inline constexpr std::string_view kGlobalSignatureSize = "its global signature line does not hold 64 bytes of Base64";
inline constexpr std::string_view kLegacySignature =
    "The update package carries a legacy minisign signature (Ed), which is not accepted; only prehashed (ED) "
    "signatures are. The update was not installed.";
inline constexpr std::string_view kUnknownAlgorithm =
    "The update package's signature uses an unknown algorithm. The update was not installed.";
inline constexpr std::string_view kWrongKey =
    "The update package is signed with the key {found}, not with the vendor's key {expected}. The update was "
    "not installed.";
inline constexpr std::string_view kTampered =
    "The update package does not match its signature: it was changed or damaged on the way. The update was "
    "not installed.";
inline constexpr std::string_view kBadTrustedComment =
    "The trusted comment of the update package's signature does not verify. The update was not installed.";
inline constexpr std::string_view kNoProgramThere = "there is no program file there to replace";
inline constexpr std::string_view kInstallFailed =
    "Could not install the update over '{path}': {error}. The installer is unchanged.";
// The same when the program could not be given its name back: {error} says where it is.
inline constexpr std::string_view kInstallFailedProgramMoved = "Could not install the update over '{path}': {error}.";
// The transfer limits besides kStalled; {rate} is like "16 KiB/s", {limit} like "1 h".
inline constexpr std::string_view kTooSlow = "the server sent less than {rate} averaged over {seconds} s";
inline constexpr std::string_view kTooLong = "the transfer did not finish within {limit}, the most one may take";
// The release the signature's trusted comment vouches for
// (update::check_signed_release).
inline constexpr std::string_view kSignedVersionMismatch =
    "The update package is signed as version {signed}, not the announced {announced}: it may be an older release "
    "replayed. The update was not installed.";
inline constexpr std::string_view kSignedFileMismatch =
    "The update package is signed as the file {signed}, not {expected}: it is a release for another system. The "
    "update was not installed.";
inline constexpr std::string_view kNoSignedVersion =
    "The update package's signature does not state its version (no version: field in its trusted comment), so it "
    "may be an older release replayed. The update was not installed.";
inline constexpr std::string_view kNoSignedFile =
    "The update package's signature does not state its file name (no file: field in its trusted comment), so it "
    "may be a release for another system. The update was not installed.";
inline constexpr std::string_view kRepeatedSignedField =
    "The update package's signature states its {field} more than once in its trusted comment, so it cannot say "
    "which release it is. The update was not installed.";
}  // namespace corvanti::msg::update

// Base64 as update keys and signatures carry it (crypto.hpp): why a text is
// not Base64.
namespace corvanti::msg::base64 {
inline constexpr std::string_view kLength = "its length is not a multiple of four";
inline constexpr std::string_view kCharacter = "it holds a character outside the Base64 alphabet";
inline constexpr std::string_view kPadding = "its '=' padding is not only at its end";
inline constexpr std::string_view kLeftoverBits = "its last character has bits set beyond the data";
}  // namespace corvanti::msg::base64

// HTTPS on Linux (https.cpp, libcurl, opened at the first transfer).
namespace corvanti::msg::curl {
inline constexpr std::string_view kNotLoaded =
    "the HTTPS library {library} could not be loaded ({error}); install libcurl (Debian and Ubuntu: the "
    "package libcurl4)";
inline constexpr std::string_view kNoFunction = "the HTTPS library {library} has no function {function}";
inline constexpr std::string_view kNoStart = "the HTTPS library could not start";
}  // namespace corvanti::msg::curl

// HTTPS on Windows (https_win32.cpp, WinHTTP): why a transfer failed, where
// the system's own text does not say it.
namespace corvanti::msg::winhttp {
inline constexpr std::string_view kNotHttps = "only https:// is allowed";
inline constexpr std::string_view kBadAddress = "the address '{url}' is not a valid HTTPS address";
inline constexpr std::string_view kRedirectNotHttps = "the server redirected to '{url}', which does not use HTTPS";
inline constexpr std::string_view kTooManyRedirects = "the server redirected more than {count} times";
inline constexpr std::string_view kConnectTimedOut = "could not connect within {seconds} seconds";
inline constexpr std::string_view kCutShort = "the connection ended after {received} of the {expected} bytes announced";
// The system's text for an error code, then the code.
inline constexpr std::string_view kError = "{text} (WinHTTP error {code})";
inline constexpr std::string_view kUnknownError = "unknown error";
// In place of the system's text where it has none (Wine has none for WinHTTP's own codes).
inline constexpr std::string_view kTimedOut = "the request timed out";
inline constexpr std::string_view kInvalidUrl = "the address is not valid";
inline constexpr std::string_view kNameNotResolved = "the server's name could not be resolved";
inline constexpr std::string_view kOperationCancelled = "the request was cancelled";
inline constexpr std::string_view kCannotConnect = "could not connect to the server";
inline constexpr std::string_view kConnectionError = "the connection to the server was reset or ended";
inline constexpr std::string_view kInvalidServerResponse = "the server's answer could not be understood";
inline constexpr std::string_view kRedirectFailed = "the redirect could not be followed";
inline constexpr std::string_view kSecureFailure = "the secure connection to the server could not be made";
// A refused server certificate, {reasons} from the list below, joined by "; ".
inline constexpr std::string_view kCertificate = "the server's certificate was refused: {reasons}";
inline constexpr std::string_view kCertUntrusted = "it is not issued by a trusted certificate authority";
inline constexpr std::string_view kCertWrongHost = "it is issued for another host name";
inline constexpr std::string_view kCertExpired = "it has expired or is not yet valid";
inline constexpr std::string_view kCertRevoked = "it has been revoked";
inline constexpr std::string_view kCertInvalid = "it is not valid";
}  // namespace corvanti::msg::winhttp
