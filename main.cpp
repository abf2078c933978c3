// spiralnet_train: trains a small network on a three-arm spiral and reports its progress.
// It takes no input; command-line arguments are ignored.
#include <iostream>

#include "training_run.hpp"  // training::run_training, training::run_program

int main() {
    return training::run_program("spiralnet_train", training::run_training, std::cout, std::cerr);
}
