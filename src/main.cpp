#include "shell/gtk/gtk_app.hpp"

int main() { tolva::run(); }
