#include "svg/child_cost.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "saturating.h"
#include "svg/child_css_sheet.h"
#include "svg/child_values.h"
#include "svg/child_xml_names.h"

namespace tessel::core::svg_cost {
namespace {

using saturating::add;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Besides its named results, a running filter holds the source drawing, the last result and the
// result being made.
constexpr std::uint64_t kWorkingSurfaces = 3;
constexpr std::uint64_t kDefaultKernelOrder = 3;
// The renderer refuses to load a document of more elements, so there is no point in spending memory
// on walking one.
constexpr std::size_t kMaxElements = 1'000'000;

// The largest of up to two numbers ("r" or "rx ry"), no less than 0.
double largest_of_pair(std::string_view text) {
  std::array<double, 2> values{};
  const std::size_t count = svg_values::read_numbers(text, values);
  double largest = 0;
  for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, values[i]);
  return largest;
}

std::uint64_t octaves(std::string_view text) {
  const auto integer = svg_values::read_integer(text);
  return integer && !integer->negative ? integer->magnitude : 1;
}

// orderX × orderY, from one or two positive integers; the renderer's default order, 3, for anything else.
std::uint64_t kernel_cells(std::string_view text) {
  std::array<std::uint64_t, 2> order{};
  std::size_t count = 0;
  for (text = svg_values::trimmed(text); !text.empty(); ++count) {
    std::size_t end = 0;
    while (end < text.size() && !svg_values::is_space(text[end]) && text[end] != ',') ++end;
    const auto integer = svg_values::read_integer(text.substr(0, end));
    if (count == order.size() || !integer || integer->negative || integer->magnitude == 0)
      return kDefaultKernelOrder * kDefaultKernelOrder;
    order[count] = integer->magnitude;
    text.remove_prefix(end);
    while (!text.empty() && (svg_values::is_space(text.front()) || text.front() == ',')) text.remove_prefix(1);
  }
  if (count == 0) return kDefaultKernelOrder * kDefaultKernelOrder;
  return saturating::multiply(order[0], count == 2 ? order[1] : order[0]);
}

// What the walk needs to know of an element, decided by its namespace and local name.
enum class Role : std::uint8_t {
  Other,
  Filter,
  Primitive,  // a filter primitive, only as a child of a filter
  Use,
  Pattern,    // drawn through url(#id); lends its content through href
  Painted,    // mask, clipPath, marker: drawn through url(#id)
  Container,  // defs, symbol: drawn only through a use
};

// Filters, patterns, masks, clip paths, markers, definitions and symbols are drawn only where they are
// referenced, never where they stand.
bool drawn_in_place(Role role) {
  return role != Role::Filter && role != Role::Pattern && role != Role::Painted && role != Role::Container;
}

std::optional<PrimitiveKind> primitive_kind(std::string_view local) {
  if (!local.starts_with("fe") || local.starts_with("feFunc")) return std::nullopt;
  if (local == "feMergeNode" || local == "feDistantLight" || local == "fePointLight" || local == "feSpotLight")
    return std::nullopt;
  if (local == "feGaussianBlur" || local == "feDropShadow") return PrimitiveKind::Blur;
  if (local == "feDiffuseLighting" || local == "feSpecularLighting") return PrimitiveKind::Lighting;
  if (local == "feDisplacementMap") return PrimitiveKind::Displacement;
  if (local == "feTurbulence") return PrimitiveKind::Turbulence;
  if (local == "feConvolveMatrix") return PrimitiveKind::Convolution;
  if (local == "feMorphology") return PrimitiveKind::Morphology;
  return PrimitiveKind::Plain;
}

Role role_of(std::string_view local, Role parent) {
  if (local == "filter") return Role::Filter;
  if (local == "use") return Role::Use;
  if (local == "pattern") return Role::Pattern;
  if (local == "mask" || local == "clipPath" || local == "marker") return Role::Painted;
  if (local == "defs" || local == "symbol") return Role::Container;
  if (parent == Role::Filter && primitive_kind(local)) return Role::Primitive;
  return Role::Other;
}

struct Element {
  pugi::xml_node node;
  // href and xlink:href. Which one the renderer prefers when both are present is its own rule, so
  // both are followed.
  std::array<pugi::xml_attribute, 2> hrefs;
  std::uint32_t first_child = kNone;
  std::uint32_t next_sibling = kNone;
  Role role = Role::Other;
  PrimitiveKind kind = PrimitiveKind::Plain;
  bool image = false;  // an feImage primitive, which draws its href's target
};

struct Index {
  std::vector<Element> elements;
  // The first element with each id, as the renderer resolves duplicates.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<pugi::xml_node> styles;
};

// Every element in document order, linked to its element children, with the counts that do not depend
// on what is drawn: primitives, octaves, radii and deviations. Nothing when there are too many.
std::optional<Index> index_elements(const pugi::xml_node& root, RenderCost& cost) {
  Index index;
  xml_names::Scope namespaces;
  struct Open {
    std::uint32_t element;
    std::uint32_t last_child = kNone;
    pugi::xml_node next;  // the next node among its children to look at
    std::size_t namespaces;
  };
  std::vector<Open> open;

  const auto enter = [&](const pugi::xml_node& node) {
    const std::size_t mark = namespaces.depth();
    namespaces.declare(node);
    // Elements in other namespaces are not drawn; their local name plays no part.
    const auto svg_name = namespaces.svg_name(node);
    const std::string_view local = svg_name.value_or(std::string_view{});
    const auto index_of = static_cast<std::uint32_t>(index.elements.size());
    Element& element = index.elements.emplace_back();
    element.node = node;
    const Role parent = open.empty() ? Role::Other : index.elements[open.back().element].role;
    element.role = svg_name ? role_of(local, parent) : Role::Other;
    for (const pugi::xml_attribute& attribute : node.attributes()) {
      const auto [attribute_prefix, attribute_local] = xml_names::split(attribute.name());
      if (attribute_local != "href") continue;
      if (attribute_prefix.empty())
        element.hrefs[0] = attribute;
      else if (namespaces.lookup(attribute_prefix) == xml_names::kXlinkNamespace)
        element.hrefs[1] = attribute;
    }
    if (const std::string_view id = node.attribute("id").value(); !id.empty()) index.ids.emplace(id, index_of);
    if (local == "style") index.styles.push_back(node);
    if (element.role == Role::Primitive) {
      element.kind = *primitive_kind(local);
      element.image = local == "feImage";
      cost.filter_primitives = add(cost.filter_primitives, 1);
      if (element.kind == PrimitiveKind::Turbulence)
        cost.largest_octaves = std::max(cost.largest_octaves, octaves(node.attribute("numOctaves").value()));
      if (element.kind == PrimitiveKind::Morphology)
        cost.largest_morphology_radius =
            std::max(cost.largest_morphology_radius, largest_of_pair(node.attribute("radius").value()));
      if (element.kind == PrimitiveKind::Blur)
        cost.largest_blur_deviation =
            std::max(cost.largest_blur_deviation, largest_of_pair(node.attribute("stdDeviation").value()));
    }
    if (!open.empty()) {
      Open& parent_open = open.back();
      if (parent_open.last_child == kNone)
        index.elements[parent_open.element].first_child = index_of;
      else
        index.elements[parent_open.last_child].next_sibling = index_of;
      parent_open.last_child = index_of;
    }
    open.push_back({.element = index_of, .next = node.first_child(), .namespaces = mark});
  };

  enter(root);
  while (!open.empty()) {
    Open& top = open.back();
    pugi::xml_node next = top.next;
    while (next && next.type() != pugi::node_element) next = next.next_sibling();
    if (next) {
      if (index.elements.size() == kMaxElements) return std::nullopt;
      top.next = next.next_sibling();
      enter(next);
    } else {
      namespaces.restore(top.namespaces);
      open.pop_back();
    }
  }
  return index;
}

// The root's user space: its viewBox, else its width and height as plain numbers.
std::pair<double, double> user_space(const pugi::xml_node& root) {
  std::array<double, 4> box{};
  if (svg_values::read_numbers(root.attribute("viewBox").value(), box) == box.size() && box[2] > 0 && box[3] > 0)
    return {box[2], box[3]};
  const auto length = [&](const char* name) {
    const std::string_view text = root.attribute(name).value();
    std::array<double, 1> value{};
    if (text.find('%') != std::string_view::npos || svg_values::read_numbers(text, value) != 1 || value[0] <= 0)
      return 0.0;
    return value[0];
  };
  const double width = length("width");
  const double height = length("height");
  return width > 0 && height > 0 ? std::pair{width, height} : std::pair{0.0, 0.0};
}

// The rules of the document's style sheets, grouped by subject. Each group is a node of the walk,
// numbered after the elements, that every element its subject may match draws as it is drawn; the
// group applies the declarations of all of its rules, whatever the cascade would pick. A group is
// walked once however many elements draw it, so the work stays linear in elements plus rules.
struct Sheets {
  std::vector<css::StyleRule> rules;
  std::vector<std::vector<const css::Declaration*>> groups;
  // Type names in lower case, as a stray capital in a selector or an element's name must not hide a
  // match.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::unordered_map<std::string_view, std::uint32_t> classes;
  std::unordered_map<std::string_view, std::uint32_t> types;
  std::uint32_t universal = kNone;
};

void lower_case(std::string& text) {
  std::ranges::transform(text, text.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
}

// The text of a style element's children of every depth, text and CDATA alike.
std::string sheet_text(pugi::xml_node style) {
  struct Text : pugi::xml_tree_walker {
    std::string text;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
      return true;
    }
  } text;
  style.traverse(text);
  return std::move(text.text);
}

Sheets read_sheets(const std::vector<pugi::xml_node>& styles) {
  Sheets sheets;
  for (const pugi::xml_node& style : styles)
    std::ranges::move(css::style_rules(sheet_text(style)), std::back_inserter(sheets.rules));
  for (css::StyleRule& rule : sheets.rules) {
    for (css::Subject& subject : rule.subjects) {
      std::uint32_t* group = &sheets.universal;
      switch (subject.kind) {
        case css::Subject::Kind::Universal: break;
        case css::Subject::Kind::Type:
          lower_case(subject.name);
          group = &sheets.types.try_emplace(subject.name, kNone).first->second;
          break;
        case css::Subject::Kind::Class: group = &sheets.classes.try_emplace(subject.name, kNone).first->second; break;
        case css::Subject::Kind::Id: group = &sheets.ids.try_emplace(subject.name, kNone).first->second; break;
      }
      if (*group == kNone) {
        *group = static_cast<std::uint32_t>(sheets.groups.size());
        sheets.groups.emplace_back();
      }
      for (const css::Declaration& declaration : rule.declarations) sheets.groups[*group].push_back(&declaration);
    }
  }
  return sheets;
}

// The part of a drawing's cost that adds up over what is drawn, and the surfaces it holds at once.
struct Work {
  std::uint64_t draws = 0;
  std::uint64_t applications = 0;
  std::array<std::uint64_t, kPrimitiveKinds> runs{};
  std::uint64_t octaves = 0;
  std::uint64_t kernel_cells = 0;
  std::uint64_t surfaces = 0;

  // Another drawing after this one: surfaces are freed in between.
  void then(const Work& other) {
    draws = add(draws, other.draws);
    applications = add(applications, other.applications);
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = add(runs[i], other.runs[i]);
    octaves = add(octaves, other.octaves);
    kernel_cells = add(kernel_cells, other.kernel_cells);
    surfaces = std::max(surfaces, other.surfaces);
  }
};

std::size_t slot(PrimitiveKind kind) { return static_cast<std::size_t>(kind); }

// What the renderer keeps track of while drawing it: met again on the way, it draws nothing the second
// time. A use's target is not tracked, only the use itself.
bool is_tracked(Role role) {
  return role == Role::Use || role == Role::Filter || role == Role::Pattern || role == Role::Painted;
}

// What drawing a node costs by itself.
struct Own {
  Work work;
  // Surfaces a filter holds while whatever its feImages draw is drawn.
  std::uint64_t held_surfaces = 0;
};

// What is drawn: the elements, then the groups of style rules, each read once from the markup for
// what it costs by itself and what it draws besides its children (its dependencies); and the strongly
// connected parts of that, within which cycles lie.
class Graph {
 public:
  Graph(const Index& index, const Sheets& sheets)
      : index_(index), sheets_(sheets), nodes_(index.elements.size() + sheets.groups.size()) {
    find_components();
  }

  std::size_t size() const { return nodes_.size(); }
  // Each node is the child of one node at most, besides the nodes that depend on it.
  std::uint64_t edges() const { return nodes_.size() + dependencies_.size(); }
  std::uint32_t components() const { return components_; }
  std::uint32_t component(std::uint32_t node) const { return nodes_[node].component; }

  bool is_element(std::uint32_t node) const { return node < index_.elements.size(); }
  bool tracked(std::uint32_t node) const { return is_element(node) && is_tracked(role(node)); }

  // The first child drawn with the node, kNone for none: a filter's children are its primitives,
  // which run rather than draw.
  std::uint32_t first_child(std::uint32_t node) const {
    return is_element(node) && role(node) != Role::Filter ? next_in_place(index_.elements[node].first_child) : kNone;
  }
  std::uint32_t next_sibling(std::uint32_t child) const { return next_in_place(index_.elements[child].next_sibling); }
  std::span<const std::uint32_t> dependencies(std::uint32_t node) const {
    return std::span(dependencies_)
        .subspan(nodes_[node].dependencies_begin, nodes_[node].dependencies_end - nodes_[node].dependencies_begin);
  }
  Own own(std::uint32_t node) const {
    if (const auto found = own_.find(node); found != own_.end()) return found->second;
    return {.work = {.draws = is_element(node) ? 1u : 0u}};
  }

 private:
  struct Node {
    std::uint32_t dependencies_begin = 0;
    std::uint32_t dependencies_end = 0;
    std::uint32_t component = kNone;
  };

  Role role(std::uint32_t element) const { return index_.elements[element].role; }

  std::uint32_t next_in_place(std::uint32_t element) const {
    while (element != kNone && !drawn_in_place(role(element))) element = index_.elements[element].next_sibling;
    return element;
  }

  // Tarjan's algorithm over what the root draws, without recursion; each node is read as it is
  // first reached.
  void find_components() {
    std::vector<std::uint32_t> order(nodes_.size(), kNone);
    std::vector<std::uint32_t> lowest(nodes_.size());
    std::vector<bool> open(nodes_.size(), false);
    std::vector<std::uint32_t> unfinished;
    struct Visit {
      std::uint32_t node;
      std::uint32_t next_child;
      std::uint32_t next_dependency;
    };
    std::vector<Visit> visits;
    std::uint32_t reached = 0;
    const auto enter = [&](std::uint32_t node) {
      read(node);
      order[node] = lowest[node] = reached++;
      unfinished.push_back(node);
      open[node] = true;
      visits.push_back({node, first_child(node), nodes_[node].dependencies_begin});
    };
    enter(0);
    while (!visits.empty()) {
      Visit& visit = visits.back();
      std::uint32_t next = kNone;
      if (visit.next_child != kNone) {
        next = std::exchange(visit.next_child, next_sibling(visit.next_child));
      } else if (visit.next_dependency < nodes_[visit.node].dependencies_end) {
        next = dependencies_[visit.next_dependency++];
      } else {
        const std::uint32_t node = visit.node;
        visits.pop_back();
        if (!visits.empty()) lowest[visits.back().node] = std::min(lowest[visits.back().node], lowest[node]);
        if (lowest[node] != order[node]) continue;
        std::uint32_t member = kNone;
        do {
          member = unfinished.back();
          unfinished.pop_back();
          open[member] = false;
          nodes_[member].component = components_;
        } while (member != node);
        ++components_;
        continue;
      }
      if (order[next] == kNone)
        enter(next);
      else if (open[next])
        lowest[visit.node] = std::min(lowest[visit.node], order[next]);
    }
  }

  void read(std::uint32_t node) {
    nodes_[node].dependencies_begin = static_cast<std::uint32_t>(dependencies_.size());
    Own own;
    if (!is_element(node)) {
      for (const css::Declaration* declaration : sheets_.groups[node - index_.elements.size()])
        apply_declaration(declaration->name, declaration->value, own.work);
    } else if (role(node) == Role::Filter) {
      own.held_surfaces = read_filter(node, own.work);
    } else {
      own.work.draws = 1;
      read_element(node, own.work);
    }
    nodes_[node].dependencies_end = static_cast<std::uint32_t>(dependencies_.size());
    // Filters, and whatever applies a CSS filter function; everything else costs its own draw, if any.
    if (own.work.applications != 0) own_.emplace(node, own);
  }

  std::optional<std::uint32_t> target(std::string_view id) const {
    const auto found = index_.ids.find(id);
    if (found == index_.ids.end()) return std::nullopt;
    return found->second;
  }

  void depend_on_hrefs(const Element& e, auto&& accept) {
    for (const pugi::xml_attribute& href : e.hrefs) {
      const std::string_view value = href.value();
      if (!value.starts_with('#')) continue;
      const auto to = target(value.substr(1));
      if (to && accept(index_.elements[*to].role)) dependencies_.push_back(*to);
    }
  }

  // A filter's primitives run each time it is applied; returns the surfaces it holds.
  std::uint64_t read_filter(std::uint32_t filter, Work& work) {
    work.applications = 1;
    names_.clear();
    for (std::uint32_t child = index_.elements[filter].first_child; child != kNone;
         child = index_.elements[child].next_sibling) {
      const Element& primitive = index_.elements[child];
      if (primitive.role != Role::Primitive) continue;
      work.runs[slot(primitive.kind)] = add(work.runs[slot(primitive.kind)], 1);
      if (primitive.kind == PrimitiveKind::Turbulence)
        work.octaves = add(work.octaves, octaves(primitive.node.attribute("numOctaves").value()));
      if (primitive.kind == PrimitiveKind::Convolution)
        work.kernel_cells = add(work.kernel_cells, kernel_cells(primitive.node.attribute("order").value()));
      if (const std::string_view name = primitive.node.attribute("result").value(); !name.empty()) names_.insert(name);
      if (primitive.image) depend_on_hrefs(primitive, [](Role role) { return role != Role::Filter; });
    }
    return add(names_.size(), kWorkingSurfaces);
  }

  void read_element(std::uint32_t element, Work& work) {
    const Element& e = index_.elements[element];
    if (e.role == Role::Use) depend_on_hrefs(e, [](Role role) { return role != Role::Filter; });
    if (e.role == Role::Pattern) depend_on_hrefs(e, [](Role role) { return role == Role::Pattern; });
    std::string_view filter_attribute;
    std::optional<std::string_view> filter_declared;
    for (const pugi::xml_attribute& attribute : e.node.attributes()) {
      const std::string_view name = attribute.name();
      if (name == "filter")
        filter_attribute = attribute.value();
      else if (name == "style")
        filter_declared = read_style(attribute.value(), filter_declared);
      else
        depend_on_painted(attribute.value());
    }
    apply_filters(filter_declared.value_or(filter_attribute), work);
    depend_on_rules(e.node);
  }

  // The groups of the rules whose subjects the element has.
  void depend_on_rules(const pugi::xml_node& node) {
    if (sheets_.groups.empty()) return;
    if (sheets_.universal != kNone) depend_on_group(sheets_.universal);
    type_.assign(xml_names::split(node.name()).local);
    lower_case(type_);
    depend_on_group(sheets_.types, type_);
    depend_on_group(sheets_.ids, node.attribute("id").value());
    std::string_view classes = node.attribute("class").value();
    while (!classes.empty()) {
      std::size_t end = 0;
      while (end < classes.size() && !svg_values::is_space(classes[end])) ++end;
      if (end > 0) depend_on_group(sheets_.classes, classes.substr(0, end));
      classes.remove_prefix(std::min(end + 1, classes.size()));
    }
  }

  void depend_on_group(std::uint32_t group) {
    dependencies_.push_back(static_cast<std::uint32_t>(index_.elements.size()) + group);
  }

  void depend_on_group(const std::unordered_map<std::string_view, std::uint32_t>& groups, std::string_view name) {
    if (const auto found = groups.find(name); found != groups.end()) depend_on_group(found->second);
  }

  // The url references of a style attribute as dependencies; returns its filter declaration if it has
  // one, else `filter`.
  std::optional<std::string_view> read_style(std::string_view style, std::optional<std::string_view> filter) {
    for (const auto& [name, value] : svg_values::declarations(style)) {
      if (svg_values::is_word(name, "filter"))
        filter = value;
      else
        depend_on_painted(value);
    }
    return filter;
  }

  void apply_declaration(std::string_view name, std::string_view value, Work& work) {
    if (svg_values::is_word(name, "filter"))
      apply_filters(value, work);
    else
      depend_on_painted(value);
  }

  void depend_on_painted(std::string_view css) {
    for (std::string_view id : svg_values::fragment_urls(css)) {
      const auto to = target(id);
      if (!to) continue;
      const Role role = index_.elements[*to].role;
      if (role == Role::Pattern || role == Role::Painted) dependencies_.push_back(*to);
    }
  }

  // Each url(#filter) in the list depends on that filter; each CSS filter function is a filter of
  // one primitive.
  void apply_filters(std::string_view list, Work& work) {
    for (const auto& [function, call] : svg_values::function_calls(list)) {
      if (svg_values::is_word(function, "url")) {
        for (std::string_view id : svg_values::fragment_urls(call)) {
          const auto to = target(id);
          if (to && index_.elements[*to].role == Role::Filter) dependencies_.push_back(*to);
        }
        continue;
      }
      const bool blurs = svg_values::is_word(function, "blur") || svg_values::is_word(function, "drop-shadow");
      const std::size_t kind = slot(blurs ? PrimitiveKind::Blur : PrimitiveKind::Plain);
      work.applications = add(work.applications, 1);
      work.runs[kind] = add(work.runs[kind], 1);
      work.surfaces = kWorkingSurfaces;
    }
  }

  const Index& index_;
  const Sheets& sheets_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> dependencies_;
  std::unordered_map<std::uint32_t, Own> own_;
  std::uint32_t components_ = 0;
  std::unordered_set<std::string_view> names_;
  std::string type_;
};

// How many more times the walk may meet a node than the graph has edges, before the drawing is taken
// for endless. Beyond one walk of each edge, the walk meets a node only where the renderer draws an
// element again, follows a reference again or matches a style rule again; half a million references
// are more than the renderer follows, and half a million draws more than the price allows on a
// 1024 × 1024 canvas.
constexpr std::uint64_t kMaxRewalks = 1'000'000;

// A depth-first walk of what drawing the document draws, with cycles cut where the renderer cuts them:
// a tracked element met again while it is being drawn draws nothing, and the rest goes on. What a node
// draws is worked out once and reused wherever it is drawn again, so the walk stays linear in the
// document while the counts grow as large as the references make them. That holds only where nothing
// of the node's own strongly connected part is being drawn around it, nothing else drawn around it
// being reachable from it; elsewhere the node is walked again, as the renderer draws it again.
class Walk {
 public:
  explicit Walk(const Graph& graph)
      : graph_(graph),
        work_(graph.size()),
        known_(graph.size(), false),
        drawing_(graph.size(), false),
        tracked_drawing_(graph.components(), 0) {}

  // Nothing when the walk meets nodes more than kMaxRewalks times over the graph's edges.
  std::optional<Work> run() {
    push(0);
    Work drawn;
    while (!frames_.empty()) {
      if (met_ > graph_.edges() + kMaxRewalks) return std::nullopt;
      Frame& frame = frames_.back();
      if (frame.next_child != kNone) {
        visit(std::exchange(frame.next_child, graph_.next_sibling(frame.next_child)));
      } else if (frame.next_dependency < frame.dependencies.size()) {
        visit(frame.dependencies[frame.next_dependency++]);
      } else {
        drawn = finish();  // the root's, once the last frame finishes
      }
    }
    return drawn;
  }

 private:
  struct Frame {
    std::uint32_t node;
    std::uint32_t next_child;
    std::span<const std::uint32_t> dependencies;
    std::size_t next_dependency = 0;
    std::uint64_t held_surfaces;
    // Walked where nothing of its strongly connected part was being drawn: the same anywhere else.
    bool reusable;
    Work work;
  };

  void visit(std::uint32_t to) {
    ++met_;
    if (drawing_[to]) return;
    if (known_[to] && tracked_drawing_[graph_.component(to)] == 0)
      frames_.back().work.then(work_[to]);
    else
      push(to);
  }

  void push(std::uint32_t node) {
    const std::uint32_t component = graph_.component(node);
    const bool reusable = tracked_drawing_[component] == 0;
    if (graph_.tracked(node)) {
      drawing_[node] = true;
      ++tracked_drawing_[component];
    }
    const Own own = graph_.own(node);
    frames_.push_back({.node = node,
                       .next_child = graph_.first_child(node),
                       .dependencies = graph_.dependencies(node),
                       .held_surfaces = own.held_surfaces,
                       .reusable = reusable,
                       .work = own.work});
  }

  Work finish() {
    Frame frame = frames_.back();
    frames_.pop_back();
    if (drawing_[frame.node]) {
      drawing_[frame.node] = false;
      --tracked_drawing_[graph_.component(frame.node)];
    }
    frame.work.surfaces = add(frame.held_surfaces, frame.work.surfaces);
    if (frame.reusable) {
      work_[frame.node] = frame.work;
      known_[frame.node] = true;
    }
    if (!frames_.empty()) frames_.back().work.then(frame.work);
    return frame.work;
  }

  const Graph& graph_;
  // What each node draws wherever nothing of its strongly connected part is drawn around it, once known.
  std::vector<Work> work_;
  std::vector<bool> known_;
  // The tracked elements being drawn, and how many of each strongly connected part.
  std::vector<bool> drawing_;
  std::vector<std::uint32_t> tracked_drawing_;
  std::vector<Frame> frames_;
  std::uint64_t met_ = 0;
};

}  // namespace

RenderCost measure(std::string_view document) {
  pugi::xml_document xml;
  if (!xml.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8)) return {};
  const pugi::xml_node root = xml.document_element();
  if (!root) return {};
  RenderCost cost;
  std::tie(cost.user_width, cost.user_height) = user_space(root);
  const std::optional<Index> index = index_elements(root, cost);
  if (!index) return {.element_draws = saturating::kMax};
  const Sheets sheets = read_sheets(index->styles);
  const Graph graph(*index, sheets);
  const std::optional<Work> walked = Walk(graph).run();
  if (!walked) return {.element_draws = saturating::kMax};
  const Work& work = *walked;
  cost.element_draws = work.draws;
  cost.filter_applications = work.applications;
  cost.primitive_runs = work.runs;
  cost.octave_runs = work.octaves;
  cost.kernel_cells = work.kernel_cells;
  cost.peak_surfaces = work.surfaces;
  return cost;
}

}  // namespace tessel::core::svg_cost
