-- Sample program: four joint moves of the arm, the last back to the first
-- target, at a fifth of the joints' speed. Every target lies well inside the
-- joint limits of the simulated arm (joint 3: -170..170 degrees, the others:
-- -360..360). Angles in radians; speed and acceleration in percent.
movej({0.0, 0.0, 1.5708, 0.0, 1.5708, 0.0}, 20, 50)
movej({0.5236, -0.2618, 1.3090, 0.0, 1.5708, 0.0}, 20, 50)
movej({-0.5236, 0.2618, 1.8326, 0.2618, 1.3090, 0.5236}, 20, 50)
movej({0.0, 0.0, 1.5708, 0.0, 1.5708, 0.0}, 20, 50)
