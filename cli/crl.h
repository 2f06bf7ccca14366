// SPDX-License-Identifier: Apache-2.0
// Revocation lists in the tool: the lists `verify --crl` checks paths
// against, and the `crl` command that makes a CA's list from its record.
#pragma once

#include <string>
#include <vector>

#include "ecpki_ext.h"
#include "tool.h"

namespace ecpki::cli {

// Every revocation list of the file (one DER list or each PEM block),
// parsed; fails naming the file when it holds none or a damaged one.
std::vector<Bytes> load_crls(const std::string& path);
// The same over a file's bytes: none when they hold no list at all.
std::vector<Bytes> crls_in(const std::string& path, std::span<const uint8_t> raw);

// The lists given to `verify`, each parsed and indexed once.
class CrlSet {
public:
    void add(const std::string& path);
    // The store the path validator's revocation callback reads, for one
    // target: only it checked with `leaf_only`, else every certificate below
    // the anchor.
    ecpki_crl_store store(bool leaf_only, const unsigned char* target);
    // Why the callback failed a path, for the verdict: "revoked
    // (keyCompromise, 2026-12-25T10:00:00Z)", "no current CRL (a.crl expired
    // 2026-...)"; empty for a code that is not revocation's.
    std::string reason(int code, const ecpki_crl_store& store) const;

private:
    std::vector<Bytes> der_;
    std::vector<std::string> files_;
    std::vector<ecpki_crl> views_;
    std::vector<std::vector<size_t>> indexes_;
    std::vector<const size_t*> index_pointers_;
};

void add_crl_command(CLI::App& app);

}  // namespace ecpki::cli
