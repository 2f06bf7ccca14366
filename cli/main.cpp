// SPDX-License-Identifier: Apache-2.0
// ecpki: the command-line tool over the ecpki core and its companion
// library. Subcommands, PEM by default, DER accepted on input; messages on
// standard error; exit 0 success, 1 a failed operation or check, 2 usage.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "ecpki.h"
#include "ca_record.h"
#include "crl.h"
#include "tool.h"

namespace ecpki::cli {
namespace {

// Edits between two words (insertions, deletions, substitutions).
size_t distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// "; did you mean 'X'?" for the nearest of `names`, when one is near.
std::string suggestion(const std::string& word, const std::vector<std::string>& names) {
    const std::string* best = nullptr;
    size_t best_distance = 0;
    for (const std::string& n : names) {
        const size_t d = distance(word, n);
        if (best == nullptr || d < best_distance) {
            best = &n;
            best_distance = d;
        }
    }
    if (best == nullptr || best_distance > std::max<size_t>(1, best->size() / 3)) return "";
    return "; did you mean '" + *best + "'?";
}

std::string listed(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return s;
}

std::vector<std::string> command_names(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) names.push_back(sub->get_name());
    return names;
}

// How many arguments (words that are no option or option value) a command takes.
size_t argument_room(const CLI::App& cmd) {
    size_t room = 0;
    for (const CLI::Option* opt : cmd.get_options())
        if (!opt->nonpositional()) room += static_cast<size_t>(std::max(opt->get_expected_max(), 0));
    return room;
}

bool is_help(const std::string& word) { return word == "--help" || word == "-h" || word == "--version"; }

// Checks the words of the command line against the commands and options
// the tool has, so that every mistake is told in the tool's own words: an
// unknown command or option (with the nearest one), an option without its
// value, a required option or argument missing. What passes here CLI11
// parses.
void check_command_line(CLI::App& app, int argc, char** argv) {
    CLI::App* cmd = &app;
    std::string path = "ecpki";
    int i = 1;
    while (cmd->get_require_subcommand_min() > 0) {
        const std::vector<std::string> names = command_names(*cmd);
        if (i >= argc) usage("'" + path + "' needs a command: " + listed(names) + " (see '" + path + " --help')");
        const std::string word = argv[i];
        if (is_help(word)) return;
        CLI::App* sub = nullptr;
        for (CLI::App* c : cmd->get_subcommands([](CLI::App*) { return true; }))
            if (c->get_name() == word) sub = c;
        if (sub == nullptr) {
            if (!word.empty() && word[0] == '-')
                usage("unknown option '" + word + "' for '" + path + "'; it takes a command first: " + listed(names));
            const std::string hint = suggestion(word, names);
            usage("unknown command '" + word + "'" +
                  (hint.empty() ? "; '" + path + "' takes " + listed(names) : hint));
        }
        cmd = sub;
        path += " " + word;
        ++i;
    }
    std::vector<const CLI::Option*> seen;
    size_t arguments = 0;
    bool options_end = false;
    for (; i < argc; ++i) {
        const std::string word = argv[i];
        if (options_end || word.size() < 2 || word[0] != '-') {
            if (++arguments > argument_room(*cmd))
                usage("'" + path + "' takes " + std::to_string(argument_room(*cmd)) + " argument" +
                      (argument_room(*cmd) == 1 ? "" : "s") + " besides its options; '" + word + "' is one too many");
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        if (is_help(word)) return;
        const std::string name = word.substr(0, word.find('='));
        const CLI::Option* opt = cmd->get_option_no_throw(name);
        if (opt == nullptr || !opt->nonpositional()) {
            std::vector<std::string> names;
            for (const CLI::Option* o : cmd->get_options())
                for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
            usage("unknown option '" + name + "' for '" + path + "'" + suggestion(name, names) + " (see '" + path +
                  " --help')");
        }
        const bool takes_value = opt->get_type_size_min() > 0 && opt->get_expected_min() > 0;
        if (takes_value && opt->get_expected_max() <= 1 && std::find(seen.begin(), seen.end(), opt) != seen.end())
            usage(name + " is given twice; it takes one value");
        seen.push_back(opt);
        if (!takes_value) {
            if (name.size() != word.size()) usage(name + " takes no value, got '" + word.substr(name.size() + 1) + "'");
            continue;
        }
        if (name.size() != word.size()) continue;  // --option=value
        if (i + 1 >= argc) usage(name + " needs a value (see '" + path + " --help')");
        ++i;
    }
    for (const CLI::Option* opt : cmd->get_options()) {
        if (!opt->get_required() || std::find(seen.begin(), seen.end(), opt) != seen.end()) continue;
        if (opt->nonpositional()) usage("'" + path + "' needs " + opt->get_name() + " (see '" + path + " --help')");
    }
    size_t required = 0;
    for (const CLI::Option* opt : cmd->get_options()) {
        if (opt->nonpositional() || !opt->get_required()) continue;
        if (arguments <= required) {
            std::string name = opt->get_name(true);
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            usage("'" + path + "' needs its " + name + " argument (see '" + path + " --help')");
        }
        ++required;
    }
}

}  // namespace
}  // namespace ecpki::cli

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
    add_record_commands(app);
    add_verify_command(app);
    add_crl_command(app);
    add_show_command(app);
    add_p12_commands(app);
    add_convert_commands(app);
    hide_password_arguments(argc, argv);
    add_csr_commands(app);
    try {
        check_command_line(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::RequiredError&) {
        // Only positional arguments reach here: the options were checked.
        std::fprintf(stderr, "ecpki: a required argument is missing (see --help)\n");
        return kUsage;
    } catch (const CLI::ParseError&) {
        // What the check above lets through and CLI11 still refuses (too
        // many arguments, mostly); its own text is not ours to show.
        std::fprintf(stderr, "ecpki: the command line has an argument the command does not take (see --help)\n");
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
