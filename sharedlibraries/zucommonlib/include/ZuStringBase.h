// What ZuString (UTF-16) and ZuStringA (narrow, UTF-8) share: a handle of
// two words {chars, rep} on a reference-counted representation that copies
// share until one of them changes (copy-before-write).
//
// Capacity is counted in code units, is a multiple of 64 and is always
// greater than the length: it grows in steps of 64 and shrinks only when it
// is above 128 and more than twice what the text needs.
//
// A NULL text argument counts as "". Allocation failure throws
// std::bad_alloc. Copies may live and die on different threads; one handle
// must not be changed on one thread while another thread uses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

template <typename Ch>
struct ZuStringRepT {
  Ch* buffer;      // malloc'd; length units and a terminator
  int32_t length;  // units, without the terminator
  int32_t capacity;
  std::atomic<int32_t> refcount;
};

typedef ZuStringRepT<char16_t> ZuStringRep;
typedef ZuStringRepT<char> ZuStringRepA;

template <typename Derived, typename Ch>
class ZuStringBase {
 public:
  typedef Ch CharType;
  typedef ZuStringRepT<Ch> Rep;

  // The text; never NULL.
  const Ch* GetString() const { return chars_; }
  int32_t GetLength() const { return rep_->length; }
  // Reads one unit; 0 <= index < GetLength().
  const Ch& GetAt(int32_t index) const { return chars_[index]; }
  bool IsEmpty() const { return rep_->length == 0; }

  // -1, 0 or 1 by unsigned code-unit order; a shorter prefix sorts first.
  int32_t Compare(const Ch* other) const;
  int32_t Compare(const Derived& other) const { return Compare(other.GetString()); }
  // Index of the last occurrence of ch, or -1.
  int32_t ReverseFind(Ch ch) const;

  // The first or last n units (n < 0 counts as 0); the whole string is shared.
  Derived Left(int32_t n) const;
  Derived Right(int32_t n) const;

  void Assign(const Ch* text);
  void Append(const Ch* text);
  // Replaces every non-overlapping occurrence of oldText, left to right;
  // returns the number of replacements (0 for an empty oldText).
  int32_t Replace(const Ch* oldText, const Ch* newText);

  Derived& operator=(const Ch* text) {
    Assign(text);
    return static_cast<Derived&>(*this);
  }
  Derived& operator+=(const Ch* text) {
    Append(text);
    return static_cast<Derived&>(*this);
  }
  Derived& operator+=(const Derived& text) {
    Append(text.GetString());
    return static_cast<Derived&>(*this);
  }

  friend bool operator==(const Derived& a, const Derived& b) {
    return a.rep_ == b.rep_ || a.Compare(b.GetString()) == 0;
  }
  friend bool operator==(const Derived& a, const Ch* b) { return a.Compare(b) == 0; }
  friend bool operator<(const Derived& a, const Derived& b) { return a.Compare(b.GetString()) < 0; }

  friend Derived operator+(const Derived& a, const Derived& b) {
    return Concat(a.chars_, a.rep_->length, b.chars_, b.rep_->length);
  }
  friend Derived operator+(const Derived& a, const Ch* b) { return Concat(a.chars_, a.rep_->length, b, LengthOf(b)); }
  friend Derived operator+(const Ch* a, const Derived& b) { return Concat(a, LengthOf(a), b.chars_, b.rep_->length); }

 protected:
  // Shares the calling thread's cached empty representation.
  ZuStringBase();
  explicit ZuStringBase(const Ch* text);
  // Adopts a representation whose one reference the caller hands over.
  explicit ZuStringBase(Rep* rep) : chars_(rep->buffer), rep_(rep) {}
  ZuStringBase(const ZuStringBase& other);
  ZuStringBase& operator=(const ZuStringBase& other);
  ~ZuStringBase();

  // A new representation holding text[0..length) with refcount 1.
  static Rep* NewRep(const Ch* text, int32_t length);
  static int32_t LengthOf(const Ch* text);

 private:
  template <typename>
  friend struct ZuStringTestAccess;  // lets tests see the representation

  static Derived Concat(const Ch* a, int32_t na, const Ch* b, int32_t nb);
  static void Reserve(Rep* rep, int32_t length);
  static void Release(Rep* rep);
  void CopyBeforeWrite();
  bool PointsIntoBuffer(const Ch* text) const;

  const Ch* chars_;
  Rep* rep_;
};
