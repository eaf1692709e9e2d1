#include "Engine.hpp"

int main() {
    return sweeply::proxy::runEngine();
}
