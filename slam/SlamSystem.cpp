#include "slam/SlamSystem.h"

namespace velan {

SlamSystem::SlamSystem(int w, int h, const Eigen::Matrix3f& k, bool enableSlam, int, bool scanner_)
    : width(w), height(h), K(k), slamEnabled(enableSlam), scannerMode(scanner_) {
  cameraMatrix = (cv::Mat_<double>(3, 3) << K(0, 0), 0, K(0, 2), 0, K(1, 1), K(1, 2), 0, 0, 1);
  scanner = std::make_unique<scanner::VelScanner>(cameraMatrix.clone());
}

SlamSystem::~SlamSystem() = default;

void SlamSystem::randomInit(const unsigned char*, const unsigned char*, double, int, int, Eigen::Quaterniond) {
  hasKeyFrame = true;
}

bool SlamSystem::trackFrame(const unsigned char*, const unsigned char*, unsigned int, bool, double, int,
                            Eigen::Quaterniond) {
  return false;
}

bool SlamSystem::getCurrentPose(Sophus::Sim3Group<double>&) const { return false; }

void SlamSystem::resetScanner() {
  scanner = std::make_unique<scanner::VelScanner>(cameraMatrix.clone());
  scanner->setScannerPath(scannerPath);
}

void SlamSystem::setScannerPath(const std::string& folder) {
  scannerPath = folder;
  scanner->setScannerPath(folder);
}

void SlamSystem::saveCloudMarker() { scanner->saveCloudMarker(); }

void SlamSystem::setBuildMeshSettings(bool build, bool multiTexturing, bool removeUnseenFaces, bool vertexColors) {
  m_buildMesh = build;
  m_multiTexturing = multiTexturing;
  m_removeUnseenFaces = removeUnseenFaces;
  m_vertexColors = vertexColors;
}

bool SlamSystem::meshSwitch(int index) const {
  const bool switches[] = {m_buildMesh, m_multiTexturing, m_removeUnseenFaces, m_vertexColors};
  return index >= 0 && index < 4 && switches[index];
}

bool SlamSystem::getMeshVerticesSize(int&, int&, int&) { return false; }

bool SlamSystem::getMeshVertices(float*, float*, float*) { return false; }

void SlamSystem::getLastKeyFrameDepth(cv::Mat&, std::vector<cv::Point3f>&, std::vector<cv::Point3f>&,
                                      Sophus::Sim3Group<float>&, cv::Mat&) {}

}  // namespace velan
