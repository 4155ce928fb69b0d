#include "svg/child_cost.h"

#include <pugixml.hpp>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "saturating.h"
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

// A depth-first walk of what drawing the document draws, each element's cost worked out once and
// reused wherever it is drawn again, so the walk stays linear in the document while the counts grow
// as large as the references make them.
class Walk {
 public:
  explicit Walk(const Index& index)
      : index_(index), work_(index.elements.size()), state_(index.elements.size(), State::New) {}

  Work run() {
    push(0);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      std::uint32_t next = kNone;
      if (frame.next_child != kNone) {
        next = frame.next_child;
        frame.next_child = index_.elements[next].next_sibling;
        if (!drawn_in_place(index_.elements[next].role)) continue;
      } else if (frame.next_dependency < frame.dependencies_end) {
        next = dependencies_[frame.next_dependency++];
      } else {
        finish();
        continue;
      }
      visit(frame.element, next);
    }
    return work_[0];
  }

 private:
  enum class State : std::uint8_t { New, Drawing, Done };

  struct Frame {
    std::uint32_t element;
    std::uint32_t next_child;
    std::size_t dependencies_begin;
    std::size_t next_dependency;
    std::size_t dependencies_end;
    // Surfaces a filter holds while whatever its feImages draw is drawn.
    std::uint64_t held_surfaces;
  };

  void visit(std::uint32_t from, std::uint32_t to) {
    switch (state_[to]) {
      case State::Done: work_[from].then(work_[to]); break;
      // A reference back into what is being drawn: drawn literally, it never ends.
      case State::Drawing: work_[from].draws = saturating::kMax; break;
      case State::New: push(to); break;
    }
  }

  void push(std::uint32_t element) {
    const std::size_t begin = dependencies_.size();
    state_[element] = State::Drawing;
    const Element& e = index_.elements[element];
    std::uint64_t held = 0;
    if (e.role == Role::Filter)
      held = start_filter(element);
    else
      start_element(element);
    // A filter's children are its primitives, which run rather than draw.
    const std::uint32_t first_child = e.role == Role::Filter ? kNone : e.first_child;
    frames_.push_back({element, first_child, begin, begin, dependencies_.size(), held});
  }

  void finish() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    Work& done = work_[frame.element];
    done.surfaces = add(frame.held_surfaces, done.surfaces);
    dependencies_.resize(frame.dependencies_begin);
    state_[frame.element] = State::Done;
    if (!frames_.empty()) work_[frames_.back().element].then(done);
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
  std::uint64_t start_filter(std::uint32_t filter) {
    Work& work = work_[filter];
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

  void start_element(std::uint32_t element) {
    const Element& e = index_.elements[element];
    Work& work = work_[element];
    work.draws = 1;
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
  std::vector<Work> work_;
  std::vector<State> state_;
  // The dependencies of the elements being drawn, innermost last: each frame's own range.
  std::vector<std::uint32_t> dependencies_;
  std::vector<Frame> frames_;
  std::unordered_set<std::string_view> names_;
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
  const Work work = Walk(*index).run();
  cost.element_draws = work.draws;
  cost.filter_applications = work.applications;
  cost.primitive_runs = work.runs;
  cost.octave_runs = work.octaves;
  cost.kernel_cells = work.kernel_cells;
  cost.peak_surfaces = work.surfaces;
  return cost;
}

}  // namespace tessel::core::svg_cost
