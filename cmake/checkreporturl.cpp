// SPDX-License-Identifier: MIT
// Parses the report address read from the file named first, with the URL parser the program's
// fetches use; prints libcurl's verdict when it rejects the address.
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const std::string address { std::istreambuf_iterator<char>(file), {} };
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!file || !url)
        return 2;
    const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
    if (code != CURLUE_OK) {
        std::printf("%s", curl_url_strerror(code));
        return 1;
    }
    return 0;
}
