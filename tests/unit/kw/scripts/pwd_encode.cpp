// Test helper: prints the stored-password text of each argument, one per line, under the default
// key or the key given with --key.
#include <cstdio>
#include <cstring>

#include "common/KWPwd.h"

int main(int argc, char** argv) {
    kw::KWPwd pwd;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--key") == 0) {
        if (!pwd.setKey(argv[2])) return 2;
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        pwd.encode(argv[i]);
        std::printf("%s\n", pwd.text().c_str());
    }
    return 0;
}
