// The decoded tree: a Document owns the arena that every part of its value lives in.
#include "json/json.h"

#include "json/tree.h"

#include <utility>

namespace kelvo::json {

Document::Document() noexcept = default;
Document::Document(std::unique_ptr<Tree> tree) noexcept : tree_(std::move(tree)), root_(&tree_->root) {}
Document::Document(Document&& other) noexcept
    : tree_(std::move(other.tree_)), root_(std::exchange(other.root_, nullptr)) {}
Document& Document::operator=(Document&& other) noexcept {
  tree_ = std::move(other.tree_);
  root_ = std::exchange(other.root_, nullptr);
  return *this;
}
Document::~Document() = default;

Value copyOf(const Value& value) { return Value(value, boost::json::storage_ptr()); }
Object copyOf(const Object& object) { return Object(object, boost::json::storage_ptr()); }
Array copyOf(const Array& array) { return Array(array, boost::json::storage_ptr()); }

}  // namespace kelvo::json
