#pragma once
// Whether the program may tell or ask the user anything now: not while the desktop session
// ends without letting it interact (the session manager says so). Error reports and questions
// are then left out, and what a question decides takes the course it takes when nobody can
// answer.
namespace ui {

bool userInteractionAllowed();

// While one lives, userInteractionAllowed() is false.
class WithoutUserInteraction {
public:
    WithoutUserInteraction();
    ~WithoutUserInteraction();
    WithoutUserInteraction(const WithoutUserInteraction&) = delete;
    WithoutUserInteraction& operator=(const WithoutUserInteraction&) = delete;
};

} // namespace ui
