// SPDX-License-Identifier: MIT
// Draws a scene of card_scene.h into a lossless picture for the tests that drive the
// batch companion and the Python module, and prints where each patch's centre is (a JSON
// array of [x, y], patch 1 first).
//   make_card_scene OUT [--size W,H] [--centre X,Y] [--card-width PIXELS] [--rotation DEG]
//                   [--tilt X,Y] [--covered I,J,...] [--tiles] [--decoy X,Y] [--cast]
//                   [--noise LEVELS] [--seed N] [--no-card]
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "card_scene.h"
#include "chromvale/pictures.h"

namespace {

std::vector<double> numbers(const char* text) {
  std::vector<double> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stod(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_card_scene OUT [options]\n");
    return 2;
  }
  card_scene::Scene s;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", option.c_str());
        std::exit(2);
      }
      return numbers(argv[++i]);
    };
    if (option == "--size") {
      const auto v = value();
      s.width = static_cast<int>(v.at(0));
      s.height = static_cast<int>(v.at(1));
    } else if (option == "--centre") {
      const auto v = value();
      s.centre_x = v.at(0);
      s.centre_y = v.at(1);
    } else if (option == "--card-width") {
      s.card_width = value().at(0);
    } else if (option == "--rotation") {
      s.rotation = value().at(0);
    } else if (option == "--tilt") {
      const auto v = value();
      s.tilt_x = v.at(0);
      s.tilt_y = v.at(1);
    } else if (option == "--covered") {
      for (const double v : value()) s.covered.push_back(static_cast<int>(v));
    } else if (option == "--tiles") {
      s.backdrop = card_scene::Backdrop::Tiles;
    } else if (option == "--decoy") {
      const auto v = value();
      s.decoy_x = v.at(0);
      s.decoy_y = v.at(1);
    } else if (option == "--cast") {
      s.cast = card_scene::warm_cast();
    } else if (option == "--noise") {
      s.noise = value().at(0);
    } else if (option == "--seed") {
      s.seed = static_cast<unsigned>(value().at(0));
    } else if (option == "--no-card") {
      s.centre_x = -100000;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  const card_scene::Drawn drawn = card_scene::draw(s);
  chromvale::pictures::write(argv[1], std::as_const(drawn.picture).rows());
  std::string out = "[";
  for (const auto& c : drawn.centres) {
    if (out.size() > 1) out += ", ";
    out += "[" + std::to_string(c.x) + ", " + std::to_string(c.y) + "]";
  }
  std::puts((out + "]").c_str());
  return 0;
}
