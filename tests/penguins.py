"""The columns of the Palmer penguins table that the customer's model in the `penguin_model` fixture reads."""

FEATURES = ["island", "bill_length_mm", "bill_depth_mm", "flipper_length_mm", "body_mass_g", "sex"]
CATEGORIES = ["island", "sex"]
