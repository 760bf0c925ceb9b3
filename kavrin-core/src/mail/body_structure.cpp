/*
 * Lays out a MIME tree that arrives node by node into the two flat vectors of a BodyTree. While
 * building, nodes refer to each other by index in a parallel vector of links, since the vectors
 * may move as they grow. finish() fixes the final order first, then moves the nodes over and only
 * then turns indices into spans and pointers. tree_of feeds the same builder from a nested draft.
 */
#include "mail/body_structure.hpp"

namespace kavrin_core::mail {

void BodyTree::Builder::clear() {
    nodes_.clear();
    links_.clear();
    params_.clear();
}

std::size_t BodyTree::Builder::add(std::size_t parent, bool as_body) {
    const std::size_t i = nodes_.size();
    nodes_.emplace_back();
    links_.emplace_back();
    if (parent == npos) return i;
    // Taken after the emplace_back above, which may move links_ and leave an earlier reference
    // dangling.
    Links& p = links_[parent];
    if (as_body) {
        p.body = i;
    } else {
        if (p.last_child == npos) p.first_child = i;
        else links_[p.last_child].next = i;
        p.last_child = i;
        ++p.count;
    }
    return i;
}

std::size_t BodyTree::Builder::add_root() { return add(npos, false); }
std::size_t BodyTree::Builder::add_part(std::size_t parent) { return add(parent, false); }
std::size_t BodyTree::Builder::add_body(std::size_t message) { return add(message, true); }

// Records the range from begin to the current end, so parameters of another node must not be
// pushed in between. An equal begin and end is a list sent empty, not NIL.
void BodyTree::Builder::end_params(std::size_t node, bool disposition, std::size_t begin) {
    Links& l = links_[node];
    (disposition ? l.disp_begin : l.params_begin) = begin;
    (disposition ? l.disp_end : l.params_end) = params_.size();
}

BodyTree BodyTree::Builder::finish() {
    BodyTree t;
    if (nodes_.empty()) return t;
    // Breadth first, so that the children of each part lie side by side.
    order_.assign(1, 0);
    index_.assign(nodes_.size(), npos);
    // order_ grows while it is walked, hence the index instead of an iterator. If root 0 gets
    // child 1, node 2 goes under 1, and 3 is the root's second child, the order is 0, 1, 3, 2.
    for (std::size_t k = 0; k < order_.size(); ++k) {
        const Links& l = links_[order_[k]];
        for (std::size_t c = l.first_child; c != npos; c = links_[c].next) order_.push_back(c);
        if (l.body != npos) order_.push_back(l.body);
    }
    for (std::size_t k = 0; k < order_.size(); ++k) index_[order_[k]] = k;
    t.params_.reserve(params_.size());
    for (BodyParam& p : params_) t.params_.push_back(std::move(p));
    t.nodes_.reserve(order_.size());
    // From here nodes_ holds moved-from parts; the links still use the old indices, which index_
    // translates to new places.
    for (std::size_t s : order_) t.nodes_.push_back(std::move(nodes_[s]));
    const auto params_of = [&](std::size_t b, std::size_t e) -> BodyParams {
        if (b == npos) return std::nullopt;
        return std::span<const BodyParam>(t.params_).subspan(b, e - b);
    };
    for (std::size_t k = 0; k < order_.size(); ++k) {
        const Links& l = links_[order_[k]];
        BodyStructure& n = t.nodes_[k];
        n.content_type.params = params_of(l.params_begin, l.params_end);
        if (n.disposition) n.disposition->params = params_of(l.disp_begin, l.disp_end);
        // One span is enough because the loop above appended all children of a part in a single
        // run, starting at its first child.
        if (l.count) n.parts = std::span<const BodyStructure>(t.nodes_).subspan(index_[l.first_child], l.count);
        if (l.body != npos) n.body = &t.nodes_[index_[l.body]];
    }
    clear();
    return t;
}

namespace {

void lay_out(const BodyDraft& d, BodyTree::Builder& b, std::size_t i) {
    const auto params = [&](const std::optional<BodyParamList>& list, bool disposition) {
        if (!list) return;
        const std::size_t begin = b.begin_params();
        for (const BodyParam& p : *list) b.push_param() = p;
        b.end_params(i, disposition, begin);
    };
    {
        // The reference is confined to this block: adding children below may move the nodes.
        BodyStructure& n = b.node(i);
        n.kind = d.kind;
        n.content_type.type = d.content_type.type;
        n.content_type.subtype = d.content_type.subtype;
        if (d.disposition) n.disposition = ContentDisposition{d.disposition->type, std::nullopt};
        n.fields = d.fields;
        n.lines = d.lines;
    }
    params(d.content_type.params, false);
    if (d.disposition) params(d.disposition->params, true);
    for (const BodyDraft& c : d.parts) lay_out(c, b, b.add_part(i));
    if (d.body) lay_out(*d.body, b, b.add_body(i));
}

}  // namespace

BodyTree tree_of(const BodyDraft& draft) {
    BodyTree::Builder b;
    lay_out(draft, b, b.add_root());
    return b.finish();
}

}  // namespace kavrin_core::mail
