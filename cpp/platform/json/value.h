// The JSON value shared by every layer: null, bool, number, string, array, object.
//
// Numbers keep their kind: unsigned 64-bit integers, signed 64-bit integers (used only for
// negative values, so every integer has exactly one representation) and doubles. Objects
// keep their members sorted by key bytes in one vector, so iteration is always in ascending
// key order and lookup is a binary search; writing a key that exists replaces its value.
//
// Values are plain data: copying copies the whole tree. No internal synchronisation; share
// a value between threads only for reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;
  using iterator = std::vector<Member>::iterator;

  Object() = default;
  // Members in any order; a key given twice keeps the later value.
  static Object from_unsorted(std::vector<Member> members);
  // The same, moving the members out of [first, last) (left moved-from).
  static Object from_unsorted_range(Member* first, Member* last);
  // Members already in strictly ascending key order (checked only by a debug assertion);
  // the fast path for producers that sorted them already, such as the parser.
  static Object from_sorted_unique(std::vector<Member> members);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member under `key`, inserted as null when missing.
  Value& operator[](std::string_view key);
  void insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);

  // Appends a member whose key sorts after every present key (no check beyond a debug
  // assertion); the fast path for producers that already walk keys in order.
  void push_back_sorted(std::string key, Value value);

  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  void reserve(size_t n) { members_.reserve(n); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  // Mutable iteration lets callers change values; keys must not be changed through it.
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }

  bool operator==(const Object& other) const;

 private:
  friend class Value;  // copies and frees trees member by member
  std::vector<Member>::iterator lower_bound(std::string_view key);
  std::vector<Member>::const_iterator lower_bound(std::string_view key) const;
  std::vector<Member> members_;
};

class Value {
  // Tags the constructor that copies a value known to be no container.
  struct LeafTag {};

 public:
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Double, String, Array, Object };

  Value() = default;
  // Copying and dropping a tree go down it by recursion a few dozen levels at a time; deeper
  // levels wait in a list on the heap. A tree as deep as the parser takes (or deeper) costs no
  // more call stack than a shallow one, so threads with small stacks copy and drop it too.
  Value(const Value& other) : v_(leaf_or_null(other)) {
    if (other.kind() >= Kind::Array) copy_tree(other);
  }
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&&) noexcept = default;
  ~Value() {
    // Empty containers (moved-from ones among them) free like leaves.
    if (kind() >= Kind::Array && !container_empty()) drop_tree();
  }

  // A copy of `leaf`, which is no array or object (for the tree copy; the tag is private).
  Value(LeafTag, const Value& leaf) : v_(leaf.v_) {}

  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int n) : v_(from_signed(n)) {}
  Value(long n) : v_(from_signed(n)) {}
  Value(long long n) : v_(from_signed(n)) {}
  Value(unsigned n) : v_(static_cast<uint64_t>(n)) {}
  Value(unsigned long n) : v_(static_cast<uint64_t>(n)) {}
  Value(unsigned long long n) : v_(static_cast<uint64_t>(n)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Double; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked accessors: callers test the kind first.
  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_u64() const { return std::get<uint64_t>(v_); }
  int64_t as_i64() const { return std::get<int64_t>(v_); }
  double as_double_exact() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Null when the value is not of that kind.
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }
  const bool* if_bool() const { return std::get_if<bool>(&v_); }

  // Replaces the value with a string built in place (no temporary value to move from).
  void set_string(std::string_view s) { v_.emplace<std::string>(s); }

  // Any number as a double (integers converted); false for non-numbers.
  bool to_double(double& out) const;
  // A non-negative integer, or a double that is whole and in range, as u64.
  bool to_u64(uint64_t& out) const;

  // Member lookup on an object; null for other kinds or a missing key.
  const Value* get(std::string_view key) const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  // Index order matches Kind.
  using Storage = std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object>;
  // Signed integers are stored as u64 when not negative, so each integer has one form.
  static Storage from_signed(long long n) {
    if (n >= 0) return Storage(std::in_place_index<2>, static_cast<uint64_t>(n));
    return Storage(std::in_place_index<3>, static_cast<int64_t>(n));
  }
  Storage v_;

  static Storage leaf_or_null(const Value& v) { return v.kind() < Kind::Array ? v.v_ : Storage(); }
  struct Copy;
  // *this is null; it becomes a copy of the container `from`.
  void copy_tree(const Value& from);
  static void copy_container(const Value& from, Value& to, int depth, std::vector<Copy>& pending);
  bool container_empty() const {
    return kind() == Kind::Array ? std::get_if<Array>(&v_)->empty() : std::get_if<Object>(&v_)->empty();
  }
  // *this holds a container; it is freed, leaving null.
  void drop_tree();
  static void empty_container(Value& v, int depth, std::vector<Value>& pending);
};

}  // namespace platform::json
