#pragma once
// Vulkan handle types without the full Vulkan header, for light public headers. The typedefs
// are the ones vulkan_core.h makes on 64-bit targets, so both may be included together.
#include <cstdint>

typedef struct VkCommandBuffer_T* VkCommandBuffer;
typedef struct VkDescriptorSet_T* VkDescriptorSet;
typedef struct VkImage_T* VkImage;
typedef struct VkImageView_T* VkImageView;
typedef struct VkBuffer_T* VkBuffer;
typedef struct VkSampler_T* VkSampler;
typedef struct VkPipeline_T* VkPipeline;
typedef struct VkPipelineLayout_T* VkPipelineLayout;
typedef struct VkDescriptorSetLayout_T* VkDescriptorSetLayout;
typedef struct VkDeviceMemory_T* VkDeviceMemory;
typedef struct VkFence_T* VkFence;
typedef struct VkSemaphore_T* VkSemaphore;
