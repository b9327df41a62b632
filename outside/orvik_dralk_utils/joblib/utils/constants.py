"""Constants shared by the deployment's services (stand-in)."""

# The "sub_type" claim that marks a service identity rather than a person.
SERVICE_ID = "ServiceId"
