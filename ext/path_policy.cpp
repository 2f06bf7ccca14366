// SPDX-License-Identifier: Apache-2.0
// Certificate policies along a path (RFC 5280 6.1.3 (d) to (f), 6.1.4 (a),
// (b), (h) to (j), 6.1.5): the deepest level of the valid policy tree is
// all that decides, so it alone is kept, each node with the policy at the
// top of its branch for the intersection with the initial policy set.
#include <cstring>

#include "ext/ext_parse.h"
#include "ext/path.h"

namespace ecpki::ext {
namespace {

constexpr uint8_t kAnyPolicyId[] = {0x55, 0x1D, 0x20, 0x00};
const Bytes kAnyPolicy(kAnyPolicyId, sizeof kAnyPolicyId);

using der::same;

bool any(Bytes p) { return same(p, kAnyPolicy); }

}  // namespace

// Each counter is how many more non-self-issued certificates may pass before its rule is in force;
// 0 means now. n + 1 outlasts the path: with n = 3 explicit_ starts at 4, is at most 3 after the
// first certificate's decrement and still 1 after the last, unless a certificate lowers it.
// options is held by reference and must outlive this object.
PolicyCheck::PolicyCheck(size_t n, const ecpki_path_options& options)
    : options_(options),
      explicit_(options.explicit_policy != 0 ? 0 : n + 1),
      mapping_(options.inhibit_policy_mapping != 0 ? 0 : n + 1),
      any_(options.inhibit_any_policy != 0 ? 0 : n + 1) {
    level_[0] = {kAnyPolicy, {}, false};
}

bool PolicyCheck::expects(const Node& node, Bytes policy) const {
    // After a mapping of P to Q, node P expects Q and no longer P itself, unless P is also mapped
    // to P.
    if (!node.mapped) return same(node.policy, policy);
    PolicyMappings m;
    m.open(mappings_);
    for (size_t i = 0; i < m.count(); ++i)
        if (same(m.issuer(i), node.policy) && same(m.subject(i), policy)) return true;
    return false;
}

bool PolicyCheck::add(Node* level, size_t& count, const Node& node) {
    if (count == kMaxNodes) return false;
    level[count++] = node;
    return true;
}

// The level, the counters and mappings_ carry over between calls. Nodes and mappings_ are views
// into the certificates' bytes, which must therefore stay valid until the last call.
int PolicyCheck::next(const PathCert& c, bool last, bool self_issued) {
    // Once empty, the tree stays empty: nothing resets empty_ to false. level_ and count_ may then
    // be stale and decide nothing.
    if (!empty_ && c.policies.empty()) empty_ = true;
    if (!empty_) {
        CertificatePolicies cp;
        cp.open(c.policies);
        // Built apart from level_, whose nodes are still read as the parents.
        Node next[kMaxNodes];
        size_t count = 0;
        bool cert_any = false;
        // (d)(1): each policy under the nodes that expect it, else under anyPolicy.
        for (size_t p = 0; p < cp.count(); ++p) {
            const Bytes policy = cp.at(p);
            if (any(policy)) {
                cert_any = true;
                continue;
            }
            bool matched = false;
            for (size_t i = 0; i < count_; ++i)
                if (expects(level_[i], policy)) {
                    matched = true;
                    // The root passes down unchanged: if P was mapped to Q above and this
                    // certificate lists Q, the new node has policy Q and root P.
                    if (!add(next, count, {policy, level_[i].root.empty() ? policy : level_[i].root, false}))
                        return ECPKI_E_PATH_POLICY_LIMIT;
                }
            for (size_t i = 0; !matched && i < count_; ++i)
                if (any(level_[i].policy) && !add(next, count, {policy, policy, false})) return ECPKI_E_PATH_POLICY_LIMIT;
        }
        // (d)(2): anyPolicy stands for every policy still expected.
        if (cert_any && (any_ > 0 || (!last && self_issued))) {
            // Only nodes made from explicitly listed policies are checked for duplicates, so a
            // certificate with both P and anyPolicy gets one P node under parent P, not two.
            const size_t made = count;
            for (size_t i = 0; i < count_; ++i) {
                const Node& parent = level_[i];
                auto offer = [&](Bytes policy) -> bool {
                    for (size_t k = 0; k < made; ++k)
                        if (same(next[k].policy, policy) && same(next[k].root, parent.root.empty() ? policy : parent.root))
                            return true;
                    const Bytes root = parent.root.empty() && !any(policy) ? policy : parent.root;
                    return add(next, count, {policy, root, false});
                };
                // An unmapped anyPolicy parent offers anyPolicy itself, with its root still empty,
                // which keeps that branch open for the next certificate.
                if (!parent.mapped) {
                    if (!offer(parent.policy)) return ECPKI_E_PATH_POLICY_LIMIT;
                    continue;
                }
                PolicyMappings m;
                m.open(mappings_);
                for (size_t j = 0; j < m.count(); ++j)
                    if (same(m.issuer(j), parent.policy) && !offer(m.subject(j))) return ECPKI_E_PATH_POLICY_LIMIT;
            }
        }
        memcpy(level_, next, sizeof(Node) * count);
        count_ = count;
        empty_ = count == 0;
    }
    if (explicit_ == 0 && empty_) return ECPKI_E_PATH_POLICY;

    if (last) {
        // 6.1.5 (a), (b), then (g): the intersection with the initial set.
        if (explicit_ != 0) --explicit_;
        // No certificate follows, so only a value of 0 matters here. The decrement before it also
        // applies to a self-issued target.
        if (c.require_explicit == 0) explicit_ = 0;
        bool initial_any = options_.initial_policy_count == 0;
        for (size_t k = 0; k < options_.initial_policy_count; ++k)
            initial_any = initial_any || any({options_.initial_policies[k], options_.initial_policy_lens[k]});
        // Roots are compared, not the policies at the end: with P mapped to Q, an initial set of P
        // accepts the path and one of Q alone does not.
        if (!empty_ && !initial_any) {
            bool kept = false;
            for (size_t i = 0; i < count_ && !kept; ++i) {
                if (level_[i].root.empty()) kept = true;  // an anyPolicy branch: the initial set itself
                for (size_t k = 0; k < options_.initial_policy_count && !kept; ++k)
                    kept = same(level_[i].root, {options_.initial_policies[k], options_.initial_policy_lens[k]});
            }
            empty_ = !kept;
        }
        return explicit_ == 0 && empty_ ? ECPKI_E_PATH_POLICY : ECPKI_OK;
    }

    // 6.1.4 (a), (b): mappings.
    mappings_ = {};
    if (!c.policy_mappings.empty()) {
        PolicyMappings m;
        m.open(c.policy_mappings);
        // A mapping to or from anyPolicy fails the path even when no explicit policy is required.
        for (size_t j = 0; j < m.count(); ++j)
            if (any(m.issuer(j)) || any(m.subject(j))) return ECPKI_E_PATH_POLICY;
        if (!empty_) {
            if (mapping_ > 0) {
                // Replaced only now, because the level above was built with the previous
                // certificate's mappings.
                mappings_ = c.policy_mappings;
                for (size_t j = 0; j < m.count(); ++j) {
                    bool found = false;
                    for (size_t i = 0; i < count_; ++i)
                        if (same(level_[i].policy, m.issuer(j))) level_[i].mapped = found = true;
                    bool has_any = false, added = false;
                    for (size_t i = 0; i < count_; ++i) {
                        has_any = has_any || any(level_[i].policy);
                        added = added || (level_[i].mapped && same(level_[i].policy, m.issuer(j)));
                    }
                    // An issuer policy covered only by anyPolicy gets its own node, already
                    // mapped. A second mapping of the same issuer then finds that node.
                    if (!found && has_any && !added &&
                        !add(level_, count_, {m.issuer(j), m.issuer(j), true}))
                        return ECPKI_E_PATH_POLICY_LIMIT;
                }
            } else {
                // With mapping inhibited, mapped policies are dropped in place: nodes P and R with
                // a mapping of P to Q leave only R.
                size_t kept = 0;
                for (size_t i = 0; i < count_; ++i) {
                    bool mapped_away = false;
                    for (size_t j = 0; j < m.count(); ++j) mapped_away = mapped_away || same(level_[i].policy, m.issuer(j));
                    if (!mapped_away) level_[kept++] = level_[i];
                }
                count_ = kept;
                empty_ = kept == 0;
            }
        }
    }
    for (size_t i = 0; i < count_ && mappings_.empty(); ++i) level_[i].mapped = false;
    // (h) to (j)
    if (!self_issued) {
        // The tests for 0 keep the unsigned counters from wrapping round.
        if (explicit_ != 0) --explicit_;
        if (mapping_ != 0) --mapping_;
        if (any_ != 0) --any_;
    }
    // Applied after the decrement, so this certificate does not use up its own allowance, and a
    // limit can only be lowered. A value of 0 binds the next certificate; 1 lets one more
    // non-self-issued certificate through first.
    if (c.require_explicit >= 0 && static_cast<size_t>(c.require_explicit) < explicit_) explicit_ = c.require_explicit;
    if (c.inhibit_mapping >= 0 && static_cast<size_t>(c.inhibit_mapping) < mapping_) mapping_ = c.inhibit_mapping;
    if (c.inhibit_any >= 0 && static_cast<size_t>(c.inhibit_any) < any_) any_ = c.inhibit_any;
    return ECPKI_OK;
}

}  // namespace ecpki::ext
