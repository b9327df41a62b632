"""Where the service runs and which endpoints it talks to (stand-in for the deployment's module).

Every value comes from the process environment when asked, so a test or a deployment can change it
between calls.
"""
import os


class Environment:
    @classmethod
    def is_vantor(cls):
        """True when the service runs on the Vantor platform (ENABLE_VANTOR set to "true")."""
        return os.environ.get("ENABLE_VANTOR", "false").strip().lower() == "true"

    @classmethod
    def get_vantor_iam_public_keys_url(cls):
        """URL of the Vantor identity service's public key (PEM text)."""
        return os.environ.get("VANTOR_IAM_PUBLIC_KEYS_URL")

    @classmethod
    def get_cloud_iam_public_keys_url(cls):
        """URL of the cloud identity service's key set (a JSON array of JSON Web Keys)."""
        return os.environ.get("CLOUD_IAM_PUBLIC_KEYS_URL")

    @classmethod
    def get_gateway_url(cls):
        """Base URL of the service gateway."""
        return os.environ.get("GATEWAY_URL")
