/*
 * Checks how a file name is made fit for a FAT volume: a refused character becomes '_', dots and
 * spaces at the end go, and a name with nothing left becomes "_".
 */
#include <DeviceName.h>

#include <gtest/gtest.h>

#include <string>

TEST(DeviceName, NamesFatRefusesAreMadeValid) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"clip.avi", u"clip.avi"},
      {u"what?.jpg", u"what_.jpg"},
      {u"a\\b/c:d*e\"f<g>h|i.jpg", u"a_b_c_d_e_f_g_h_i.jpg"},
      {u"tab\there.jpg", u"tab_here.jpg"},
      {u"ends with dots. . ", u"ends with dots"},
      {u"...", u"_"},
      {u"", u"_"},
      {u"Sch\u00f6ne Gr\u00fc\u00dfe.JPG", u"Sch\u00f6ne Gr\u00fc\u00dfe.JPG"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::u16string(MakeDeviceFileName(ZuString(c.in.c_str())).GetString()), c.out);

  const std::u16string longTitle(300, u'x');
  // 304 units go in and 255 come out; the cut falls on the stem, so 251 x's and the extension
  // stay.
  const std::u16string cut = MakeDeviceFileName(ZuString((longTitle + u".jpg").c_str())).GetString();
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 4), u".jpg");
  // A surrogate pair at the cut is not split.
  std::u16string pairs;
  for (int i = 0; i < 200; ++i) pairs += u"\U0001F600";
  const std::u16string kept = MakeDeviceFileName(ZuString(pairs.c_str())).GetString();
  // 255 units would end inside a pair, so 127 whole pairs are kept.
  EXPECT_EQ(kept.size(), 254u);
  EXPECT_TRUE(kept.back() >= 0xDC00 && kept.back() <= 0xDFFF);
}
