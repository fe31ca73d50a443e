// The pieces of an answer that are rules rather than sockets: the Date
// field's form, whether a client takes gzip, and the gzip itself.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace exporter {

// "Sun, 06 Nov 1994 08:49:37 GMT", the only form a Date field is sent in.
std::string HttpDate(std::chrono::system_clock::time_point when);

// Whether an Accept-Encoding value lets the answer be gzip: gzip (or x-gzip,
// or *) listed with a weight above 0, and gzip not refused with q=0.
bool AcceptsGzip(std::string_view acceptEncoding);

// The user and password of an Authorization field of the Basic scheme;
// false when it is not one.
bool ParseBasicCredentials(std::string_view authorization, std::string& user,
                           std::string& password);

// text as a gzip stream; empty only when zlib fails, which it does not for
// lack of input.
std::string Gzip(std::string_view text);

}  // namespace exporter
