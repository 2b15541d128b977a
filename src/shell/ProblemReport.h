#pragma once
// The problem report the user sends from the page ("contactSupport"): a mail link to the
// support address with the version, the build and the operating system filled in.
#include <string>

namespace ProblemReport {

// The mail body: room for the user's words, then the version lines.
std::string body(const std::string& marketingVersion, const std::string& stamp, const std::string& systemText);
// "mailto:" + address + "?subject=...&body=..." with every byte but the unreserved ones
// percent-encoded.
std::string mailLink(const std::string& address, const std::string& body);
// PRETTY_NAME of an os-release text, else "Linux". Survives any text.
std::string systemText(const std::string& osRelease);

}  // namespace ProblemReport
