/*
 * Builds ini trees in memory and checks how their elements are addressed, created, changed and
 * removed, without any XML. A tree hangs from a root dictionary; paths split at slashes lead down
 * through dictionaries by key and through arrays by index. Operations mostly go through the common
 * ZuIniElement type, and a kind that lacks one answers with an error or an empty result and leaves
 * the output alone. Elements inside a tree belong to it, while one made by CreateElement belongs
 * to the caller, which is why the tests wrap or delete those.
 */
#include <ZuIniArray.h>
#include <ZuIniDict.h>
#include <ZuIniValues.h>
#include <ZuMemoryFile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

struct RootDeleter {
  void operator()(ZuIniDict* dict) const { ZuIniDict::DestroyRoot(dict); }
};
using Root = std::unique_ptr<ZuIniDict, RootDeleter>;

Root NewRoot() { return Root(ZuIniDict::CreateRoot()); }

// Gives -999 for an absent path and for an element that is not an Int, so tests must not store
// that number themselves.
int64_t IntAt(ZuIniElement* tree, const char16_t* path) {
  ZuIniElement* element = tree->Get(path);
  int64_t value = -999;
  if (element == nullptr || element->GetInt64(&value) != ZU_OK) return -999;
  return value;
}

// The first failing GetKeyAt ends the walk, so no count is needed; an error before the real end
// would show as a shorter list.
std::vector<std::u16string> Keys(ZuIniDict* dict) {
  std::vector<std::u16string> keys;
  ZuIniDictEntry entry;
  for (uint32_t i = 0; dict->GetKeyAt(i, &entry) == ZU_OK; ++i) keys.emplace_back(entry.key.GetString());
  return keys;
}

std::vector<uint8_t> BytesOf(ZuIniElement* chunk) {
  ZuMemoryFile out;
  EXPECT_EQ(chunk->GetData(out), ZU_OK);
  const uint8_t* data = out.GetData();
  // With no data there may be no buffer, and a null pointer must not be taken as the start of a
  // range.
  return data ? std::vector<uint8_t>(data, data + out.GetSize()) : std::vector<uint8_t>();
}

}  // namespace

TEST(ZuIniDict, KeyPathsWalkDictionariesAndArrays) {
  Root root = NewRoot();
  ASSERT_TRUE(root);
  // Set makes only the last level: the parent is not there yet, so the call fails and leaves
  // nothing behind.
  EXPECT_EQ(root->Set(u"a/b", ZuIniType_Int, 5), ZU_E_INI_NOT_FOUND);
  EXPECT_EQ(root->GetCount(), 0);
  ASSERT_EQ(root->Set(u"a", ZuIniType_Dict, 0), ZU_OK);
  ASSERT_EQ(root->Set(u"a/b", ZuIniType_Int, 5), ZU_OK);
  EXPECT_EQ(IntAt(root.get(), u"a/b"), 5);
  EXPECT_EQ(root->Get(u"a/b")->GetType(), ZuIniType_Int);

  // list = [ {name: 10}, {name: 11} ]
  ASSERT_EQ(root->Set(u"list", ZuIniType_Array, 0), ZU_OK);
  for (int64_t i = 0; i < 2; ++i) {
    // Index -1 appends, so the first pass makes element 0 and the second element 1, which the next
    // line then addresses by number.
    ASSERT_EQ(root->Set(u"list/-1", ZuIniType_Dict, 0), ZU_OK);
    ASSERT_EQ(root->Set(i == 0 ? u"list/0/name" : u"list/1/name", ZuIniType_Int, 10 + i), ZU_OK);
  }
  EXPECT_EQ(IntAt(root.get(), u"list/1/name"), 11);
  EXPECT_EQ(IntAt(root.get(), u"list/x/name"), 10) << "a level that is not a number reads as index 0";
  EXPECT_EQ(root->Get(u"list/1")->GetType(), ZuIniType_Dict) << "an array level without a further level";
  EXPECT_EQ(root->Get(u"list/2/name"), nullptr);
  EXPECT_EQ(root->Get(u"list/99999999999999999999"), nullptr) << "an index that overflows saturates";
  EXPECT_EQ(root->Get(u"missing/b"), nullptr);
  EXPECT_EQ(root->Get(u"a/b/c"), nullptr) << "a scalar has no children";
  // A missing index on the way reports not found, but a parent that exists and is a scalar reports
  // unsupported.
  EXPECT_EQ(root->Set(u"list/5/name", ZuIniType_Int, 1), ZU_E_INI_NOT_FOUND);
  EXPECT_EQ(root->Set(u"a/b/c", ZuIniType_Int, 1), ZU_E_INI_UNSUPPORTED);

  // Removing a key leaves its dictionary in the array, so list/1 still names the second element.
  // Once that is removed the count is 1, and the same path no longer exists.
  EXPECT_EQ(root->Remove(u"list/0/name"), ZU_OK);
  EXPECT_EQ(root->Get(u"list/0/name"), nullptr);
  EXPECT_EQ(root->Remove(u"list/1"), ZU_OK);
  EXPECT_EQ(root->Get(u"list")->GetCount(), 1);
  EXPECT_EQ(root->Remove(u"list/1"), ZU_E_INI_NOT_FOUND);
  EXPECT_EQ(root->Remove(u"nothing/x"), ZU_E_INI_NOT_FOUND);
  EXPECT_EQ(root->Remove(u"nothing"), ZU_E_INI_NOT_FOUND);
  EXPECT_EQ(root->Remove(u"a"), ZU_OK) << "removing deletes the whole subtree";
  EXPECT_EQ(root->Get(u"a/b"), nullptr);
}

TEST(ZuIniDict, AnExistingKeyIsNotReplaced) {
  Root root = NewRoot();
  ASSERT_EQ(root->Set(u"k", ZuIniType_Int, 1), ZU_OK);
  EXPECT_EQ(root->Set(u"k", ZuIniType_String, ZuIniStringValue(u"other")), ZU_E_INI_EXISTS);
  // Even a value of the same type is refused; an existing element is changed through its own
  // setter.
  EXPECT_EQ(root->Set(u"k", ZuIniType_Int, 2), ZU_E_INI_EXISTS);
  EXPECT_EQ(IntAt(root.get(), u"k"), 1);
  EXPECT_EQ(root->Set(u"bad", static_cast<ZuIniElementType>(8), 0), ZU_E_INI_BAD_TYPE);
  EXPECT_EQ(root->Get(u"bad"), nullptr);
}

TEST(ZuIniDict, InsertAtPositions) {
  // Valid positions run from 0 to the count, 2 here, and -1 also means the end. The new 9 takes
  // the given index and pushes the rest back, so index 1 turns [1, 2] into [1, 9, 2].
  struct Case {
    int32_t index;
    ZuResult result;
    std::vector<int64_t> after;  // the array starts as [1, 2]
  };
  const Case cases[] = {
      {2, ZU_OK, {1, 2, 9}}, {-1, ZU_OK, {1, 2, 9}},          {0, ZU_OK, {9, 1, 2}},
      {1, ZU_OK, {1, 9, 2}}, {3, ZU_E_INI_NOT_FOUND, {1, 2}}, {-2, ZU_E_INI_NOT_FOUND, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ZuIniElement* made = nullptr;
    ASSERT_EQ(ZuIniElement::CreateElement(ZuIniType_Array, &made, 0), ZU_OK);
    std::unique_ptr<ZuIniElement> array(made);
    ASSERT_EQ(array->InsertAt(-1, ZuIniType_Int, 1), ZU_OK);
    ASSERT_EQ(array->InsertAt(-1, ZuIniType_Int, 2), ZU_OK);
    EXPECT_EQ(array->InsertAt(c.index, ZuIniType_Int, 9), c.result);
    std::vector<int64_t> values;
    for (int32_t i = 0; i < array->GetCount(); ++i) {
      int64_t v = 0;
      array->GetAt(i)->GetInt64(&v);
      values.push_back(v);
    }
    EXPECT_EQ(values, c.after);
    // -1 means the end only when inserting; as a lookup it finds nothing.
    EXPECT_EQ(array->GetAt(-1), nullptr);
    EXPECT_EQ(array->GetAt(array->GetCount()), nullptr);
    EXPECT_EQ(array->InsertAt(0, static_cast<ZuIniElementType>(-1), 0), ZU_E_INI_BAD_TYPE);
    EXPECT_EQ(array->RemoveAt(array->GetCount()), ZU_E_INI_NOT_FOUND);
  }
}

TEST(ZuIniDict, KeysEnumerateInCodeUnitOrder) {
  Root root = NewRoot();
  // Six keys in mixed order: the empty key is allowed and sorts first, then B (0x42) before a
  // (0x61), and the accented letter (0xE9) last.
  for (const char16_t* key : {u"b", u"B", u"a", u"\u00e9", u"aa", u""}) {
    ASSERT_EQ(root->Set(key, ZuIniType_Bool, 1), ZU_OK);
  }
  EXPECT_EQ(Keys(root.get()), (std::vector<std::u16string>{u"", u"B", u"a", u"aa", u"b", u"\u00e9"}));
  ZuIniDictEntry entry;
  EXPECT_EQ(root->GetKeyAt(6, &entry), ZU_E_INI_NOT_FOUND);
  EXPECT_EQ(root->GetValueAt(6), nullptr);
  ASSERT_EQ(root->GetKeyAt(1, &entry), ZU_OK);
  // Both calls hand out the element held by the dictionary itself, not a copy.
  EXPECT_EQ(entry.value, root->GetValueAt(1));
  EXPECT_EQ(entry.value, root->Get(u"B"));
  root->Clear();
  EXPECT_EQ(root->GetCount(), 0);
}

TEST(ZuIniDict, TypedGettersAndSettersDoNotConvert) {
  Root root = NewRoot();
  // The initial text travels as a whole 64-bit pointer (here far above 4 GiB
  // on this platform's heap and stack).
  const std::u16string text = u"initial text";
  ASSERT_EQ(root->Set(u"s", ZuIniType_String, ZuIniStringValue(text.c_str())), ZU_OK);
  ASSERT_EQ(root->Set(u"empty", ZuIniType_String, 0), ZU_OK);
  ASSERT_EQ(root->Set(u"i", ZuIniType_Int, 0x100000000LL), ZU_OK);
  ASSERT_EQ(root->Set(u"t", ZuIniType_Bool, 0x100000000LL), ZU_OK);
  // Real and Date take no initial value: the 77 is dropped, and they start as 0.0 and as an
  // invalid date.
  ASSERT_EQ(root->Set(u"r", ZuIniType_Real, 77), ZU_OK);
  ASSERT_EQ(root->Set(u"d", ZuIniType_Date, 77), ZU_OK);

  ZuString s(u"untouched");
  ASSERT_EQ(root->Get(u"s")->GetString(&s), ZU_OK);
  EXPECT_EQ(s, u"initial text");
  ASSERT_EQ(root->Get(u"empty")->GetString(&s), ZU_OK);
  EXPECT_TRUE(s.IsEmpty());
  bool flag = true;
  ASSERT_EQ(root->Get(u"t")->GetBool(&flag), ZU_OK);
  EXPECT_FALSE(flag) << "a Bool looks at the low 32 bits only";
  double real = -1;
  ASSERT_EQ(root->Get(u"r")->GetReal(&real), ZU_OK);
  EXPECT_EQ(real, 0.0);
  ZuDateTime date(5.0);
  ASSERT_EQ(root->Get(u"d")->GetDate(&date), ZU_OK);
  EXPECT_FALSE(date.IsValid());
  EXPECT_EQ(date.GetDATE(), 0.0);

  // Setters.
  ZuIniElement* str = root->Get(u"s");
  ASSERT_EQ(str->SetString(u"changed"), ZU_OK);
  str->GetString(&s);
  EXPECT_EQ(s, u"changed");
  ASSERT_EQ(str->SetString(nullptr), ZU_OK);
  str->GetString(&s);
  EXPECT_TRUE(s.IsEmpty());
  ASSERT_EQ(static_cast<ZuIniBool*>(root->Get(u"t"))->SetBool(true), ZU_OK);
  root->Get(u"t")->GetBool(&flag);
  EXPECT_TRUE(flag);
  ASSERT_EQ(root->Get(u"r")->SetReal(-2.5), ZU_OK);
  root->Get(u"r")->GetReal(&real);
  EXPECT_EQ(real, -2.5);
  ZuDateTime when;
  when.SetDateTime(2009, 7, 15, 18, 30, 5);
  ASSERT_EQ(root->Get(u"d")->SetDate(when), ZU_OK);
  root->Get(u"d")->GetDate(&date);
  EXPECT_TRUE(date.IsValid());
  EXPECT_EQ(date.GetDATE(), when.GetDATE());

  // Another kind's operation: 0x8501 and the output untouched.
  ZuIniElement* integer = root->Get(u"i");
  // The outputs are given known values first, so a getter that wrote despite the error would be
  // noticed.
  s = u"keep";
  EXPECT_EQ(integer->GetString(&s), ZU_E_INI_UNSUPPORTED);
  EXPECT_EQ(s, u"keep");
  real = 3.0;
  EXPECT_EQ(integer->GetReal(&real), ZU_E_INI_UNSUPPORTED);
  EXPECT_EQ(real, 3.0);
  int64_t wide = 4;
  EXPECT_EQ(str->GetInt64(&wide), ZU_E_INI_UNSUPPORTED);
  EXPECT_EQ(wide, 4);
  EXPECT_EQ(integer->SetString(u"x"), ZU_E_INI_UNSUPPORTED);
  EXPECT_EQ(str->SetInt64(1), ZU_E_INI_UNSUPPORTED);
  EXPECT_EQ(integer->GetCount(), 0);
  EXPECT_EQ(integer->Get(u"x"), nullptr);
  EXPECT_EQ(integer->LoadFromFile(u"/nowhere"), ZU_E_INI_UNSUPPORTED);
  ZuIniDictEntry entry;
  EXPECT_EQ(integer->GetKeyAt(0, &entry), ZU_E_INI_UNSUPPORTED);
  ZuMemoryFile sink;
  EXPECT_EQ(integer->GetData(sink), ZU_E_INI_UNSUPPORTED);
}

TEST(ZuIniDict, Int32RangeIsChecked) {
  // A value outside the range gives an error, but the getter still writes the low 32 bits:
  // 2147483648 is 0x80000000 and comes out as the smallest int32_t, 0x100000005 as 5. Callers must
  // check the result before using the number.
  struct Case {
    int64_t value;
    ZuResult result;
    int32_t stored;
  };
  const Case cases[] = {
      {2147483647LL, ZU_OK, 2147483647},
      {-2147483648LL, ZU_OK, std::numeric_limits<int32_t>::min()},
      {2147483648LL, ZU_E_INI_RANGE, std::numeric_limits<int32_t>::min()},
      {-2147483649LL, ZU_E_INI_RANGE, 2147483647},
      {0x100000005LL, ZU_E_INI_RANGE, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ZuIniElement* made = nullptr;
    ASSERT_EQ(ZuIniElement::CreateElement(ZuIniType_Int, &made, c.value), ZU_OK);
    std::unique_ptr<ZuIniElement> element(made);
    int32_t out = 0;
    EXPECT_EQ(element->GetInt32(&out), c.result);
    EXPECT_EQ(out, c.stored);
  }
}

TEST(ZuIniDict, FactoryAndRoots) {
  ZuIniElement* made = nullptr;
  ASSERT_EQ(ZuIniElement::CreateElement(ZuIniType_Int, &made, 0), ZU_OK);
  // The pointer is taken over here because made is reused: the failing call below sets it to null,
  // which would otherwise lose this element.
  std::unique_ptr<ZuIniElement> keep(made);
  EXPECT_EQ(ZuIniElement::CreateElement(static_cast<ZuIniElementType>(8), &made, 0), ZU_E_INI_BAD_TYPE);
  EXPECT_EQ(made, nullptr);
  // Counts on the kinds being numbered without gaps from Bool to Dict.
  for (int32_t type = ZuIniType_Bool; type <= ZuIniType_Dict; ++type) {
    ASSERT_EQ(ZuIniElement::CreateElement(static_cast<ZuIniElementType>(type), &made, 0), ZU_OK);
    EXPECT_EQ(made->GetType(), type);
    delete made;
  }

  // Only a dictionary made by CreateRoot is deleted by DestroyRoot; a
  // nested one stays in its tree (the sanitizer would report a double free).
  Root root = NewRoot();
  ASSERT_EQ(root->Set(u"inner", ZuIniType_Dict, 0), ZU_OK);
  ASSERT_EQ(root->Set(u"inner/x", ZuIniType_Int, 3), ZU_OK);
  ZuIniDict::DestroyRoot(static_cast<ZuIniDict*>(root->Get(u"inner")));
  EXPECT_EQ(IntAt(root.get(), u"inner/x"), 3);
  ZuIniDict::DestroyRoot(nullptr);
}

TEST(ZuIniDict, BinaryDataIsReadCompletelyBeforeItChanges) {
  uint8_t source[] = {10, 11, 12, 13, 14, 15};
  ZuIniElement* made = nullptr;
  ASSERT_EQ(ZuIniElement::CreateElement(ZuIniType_MemChunk, &made, 0), ZU_OK);
  std::unique_ptr<ZuIniElement> chunk(made);
  EXPECT_TRUE(BytesOf(chunk.get()).empty());

  ZuMemoryFile file(source, sizeof source);
  // The arguments after the file are an offset and a size: from offset 2, three bytes give 12, 13,
  // 14. The all-ones size means up to the end, so offset 4 of 6 bytes gives the last two.
  ASSERT_EQ(chunk->SetData(file, 2, 3), ZU_OK);
  EXPECT_EQ(BytesOf(chunk.get()), (std::vector<uint8_t>{12, 13, 14}));
  ASSERT_EQ(chunk->SetData(file, 4, ~uint64_t{0}), ZU_OK);
  EXPECT_EQ(BytesOf(chunk.get()), (std::vector<uint8_t>{14, 15}));

  // Asking for more than there is fails and keeps the bytes.
  EXPECT_EQ(chunk->SetData(file, 4, 10), ZU_E_EOF);
  EXPECT_EQ(BytesOf(chunk.get()), (std::vector<uint8_t>{14, 15}));
  // An offset past the end with "up to the end" is no data, not a huge size.
  ASSERT_EQ(chunk->SetData(file, 100, ~uint64_t{0}), ZU_OK);
  EXPECT_TRUE(BytesOf(chunk.get()).empty());

  // GetData replaces what the output held.
  ASSERT_EQ(chunk->SetData(file, 0, 2), ZU_OK);
  ZuMemoryFile out;
  const uint8_t old[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(out.Write(old, sizeof old, nullptr), ZU_OK);
  ASSERT_EQ(chunk->GetData(out), ZU_OK);
  ASSERT_EQ(out.GetSize(), 2);
  EXPECT_EQ(std::memcmp(out.GetData(), source, 2), 0);

  // A large block goes through in several reads.
  std::vector<uint8_t> big(200000);
  // Neighbouring bytes differ, so a byte lost or repeated where two reads meet changes the
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ZuMemoryFile bigFile(big.data(), big.size());
  ASSERT_EQ(chunk->SetData(bigFile, 0, ~uint64_t{0}), ZU_OK);
  EXPECT_EQ(BytesOf(chunk.get()), big);
}
