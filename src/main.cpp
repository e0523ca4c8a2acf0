#include "app/run.hpp"

int main() { tolva::run(); }
