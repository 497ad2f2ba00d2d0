// The built-in example: a few photos and movies as a camera leaves them, made
// at run time with the program's own JPEG writer and tag patchers and the
// ffmpeg command line. The run command hands it to the program and the
// end-to-end test checks what the program made of it against the same
// table.
#pragma once

#include <string>
#include <vector>

struct ExampleFile {
  std::string name;  // in the example folder
  bool movie = false;
  int orientation = 0;  // photos: the EXIF orientation stored
  int width = 0;        // the stored picture size
  int height = 0;
  std::string date;       // shooting date, "YYYY:MM:DD hh:mm:ss"
  bool changed = false;   // photo turned upright, movie converted
  std::string frameName;  // the name it gets on the frame
  int frameWidth = 0;     // the picture size on the frame
  int frameHeight = 0;
  int seconds = 0;  // movies: the length
};

// The files of the example, in the order they are handed over.
const std::vector<ExampleFile>& ExampleFiles();

// The frame's name of a movie's thumbnail.
std::string ExampleThumbnailName(const ExampleFile& movie);

// Makes every file of ExampleFiles() in folder (which must exist); false
// with the reason in *error when a file cannot be made.
bool MakeExampleSet(const std::string& folder, std::string* error);
