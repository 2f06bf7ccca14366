// SPDX-License-Identifier: Apache-2.0
// ecpki: the command-line tool over the ecpki core and its companion
// library. Subcommands, PEM by default, DER accepted on input; messages on
// standard error; exit 0 success, 1 a failed operation or check, 2 usage.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "ecpki.h"
#include "tool.h"

int main(int argc, char** argv) {
    using namespace ecpki::cli;
    CLI::App app{"ecpki: keys, CAs, certificates, checks and PKCS#12 files for SM2 and ECC-192", "ecpki"};
    app.require_subcommand(1);
    app.set_version_flag("--version", ECPKI_VERSION_STRING, "Print the library's version and exit");
    app.footer("Passwords (SRC): pass:TEXT, env:VAR, file:PATH or stdin.\n"
               "Names (DN): \"CN=device,O=Example,C=CN\" (RFC 4514: the most specific part first).\n"
               "Times (T): YYYYMMDDHHMMSSZ, UTC.\n"
               "Exit status: 0 success, 1 a failed operation or check, 2 a usage error.");
    add_key_commands(app);
    add_cert_commands(app);
    add_verify_command(app);
    add_show_command(app);
    add_p12_commands(app);
    add_convert_commands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "ecpki: %s (see --help)\n", printable(e.what()).c_str());
        return kUsage;
    } catch (const Failure& f) {
        if (f.what()[0] != '\0') std::fprintf(stderr, "ecpki: %s\n", printable(f.what()).c_str());
        return f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ecpki: %s\n", printable(e.what()).c_str());
        return kFailed;
    }
    return 0;
}
